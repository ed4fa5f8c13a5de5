# SPDX-License-Identifier: MIT
# Warnings are errors on the project's own code only; third-party headers stay as they are.
function(quire_strict_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
endfunction()
