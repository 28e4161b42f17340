#pragma once

// A view that reaches up into the toolbar, which already includes the views.
#include "panes/toolbar/toolbar.h"
