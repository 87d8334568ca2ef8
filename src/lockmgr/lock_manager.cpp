#include "lockmgr/lock_manager.h"
