#pragma once
// The one exception the library throws at its public entry points when a
// caller breaks a precondition ("call registerWithOption first", ...). what()
// is the English text of the refusal.
#include <stdexcept>
#include <string>

#include "zrmsdwan/utils/hx_export.h"

class HX_EXPORT ZRMException : public std::runtime_error {
 public:
  explicit ZRMException(const char* text) : std::runtime_error(text) {}
  explicit ZRMException(const std::string& text) : std::runtime_error(text) {}
};
