#pragma once
// The host UI proxy lives in zrmsdwan/uiproxy.
#include "zrmsdwan/uiproxy/ZRMUIApplication.h"
