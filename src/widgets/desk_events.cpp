#include "widgets/desk_events.h"

// The signal is the whole class: this file gives it its meta-object.
