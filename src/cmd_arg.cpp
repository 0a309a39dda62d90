// SPDX-License-Identifier: MIT
#include "cmd_arg.h"

cmd_arg_t cmd_arg;
