# SPDX-License-Identifier: MIT
# Warnings are errors on the project's own code only; third-party headers stay as they are.
function(quire_strict_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
  # GCC 12 at -O3 reports a false -Wrestrict inside libstdc++'s `"literal" + std::string` (GCC bug
  # 105329), which a Release build of the tests meets; it is not about our code, so it stays a
  # warning there.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
     AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Wno-error=restrict>)
  endif()
endfunction()
