#pragma once
// The product version a program file carries. The client's build writes it
// into the ELF section ".qorlen.version" of the file that holds the
// application object, as the key "ProductVersion", a NUL, the version text
// and a NUL.
#include <string>

// The version text of that section in the file at filePath; empty when the
// file cannot be read, is not a 64-bit little-endian ELF file, has no such
// section or the section does not hold the key.
std::string readProductVersion(const std::string& filePath);

// The running client's version: its program file's, or, when the program
// links the client as shared libraries, that of the library holding the
// application object. Read once.
std::string runningProductVersion();
