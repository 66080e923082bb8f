// Object-making entry points the command dispatcher calls whose own code is still to come.
#pragma once

#include "qklib.h"

void MakeOutline();
void OpenShadowOptions();
void OpenObjectOptions();
