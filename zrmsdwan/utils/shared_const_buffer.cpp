#include "zrmsdwan/utils/shared_const_buffer.h"

const shared_const_buffer shared_const_buffer::EMPTY{shared_const_buffer::bytes{}};
