#pragma once

#include "panes/views/fileview.h"
