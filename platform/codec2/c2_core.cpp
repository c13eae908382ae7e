#include "c2platform/c2_core.h"

const char* asString(c2_status_t status) {
  switch (status) {
    case C2_OK: return "OK";
    case C2_BAD_STATE: return "BAD_STATE";
    case C2_NOT_FOUND: return "NOT_FOUND";
    case C2_BAD_INDEX: return "BAD_INDEX";
    case C2_BLOCKING: return "BLOCKING";
    case C2_CORRUPTED: return "CORRUPTED";
    case C2_NO_INIT: return "NO_INIT";
    case C2_BAD_VALUE: return "BAD_VALUE";
    case C2_OMITTED: return "OMITTED";
  }
  return "??";
}
