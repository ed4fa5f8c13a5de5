// SPDX-License-Identifier: MIT
// The validation walk, shared by quire_message_check and the encoders' debug checks.
#pragma once

#include "quire.h"

namespace quire::detail {

// Every reference the encoders read is present: the rules of quire_message_check_ex without those
// the encoders do not need (a null text or message is written as empty; a size that cannot be
// counted is reported as SIZE_MAX; without `reads_data`, as when measuring, byte data may be null).
// False with the broken rule in `status` when there is one.
bool encoders_can_walk(const quire_message *message, bool reads_data, quire_status *status);

}  // namespace quire::detail
