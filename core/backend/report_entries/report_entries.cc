// sv_error_line and sv_error_detail of the contract, for a back-end that reports through the kit's
// report alone.
#include "core/backend/backend_kit.h"

sv_error_context sv_error_line(SVSESS*, int32_t) { return sv_in_hand_context(); }

std::string* sv_error_detail(std::string*) { return nullptr; }
