# Warnings, set on each target rather than for the whole build, so that a
# parent project that takes this one in keeps its own flags and ours do not
# reach its targets.
#
#   pcr_library_warnings(target)   the libraries and programs: -Wall -Wextra
#                                  -Wshadow -Wconversion
#   pcr_test_warnings()            every target of the calling folder (tests,
#                                  benchmarks, examples, fuzzing): -Wall
#                                  -Wextra -Wshadow (tests narrow literals on
#                                  purpose, so no -Wconversion there)
#
# With PCR_WERROR (on in the test script's plain build) a warning fails the
# build.
option(PCR_WERROR "Treat compiler warnings as errors" OFF)

set(PCR_LIBRARY_WARNINGS -Wall -Wextra -Wshadow -Wconversion)
set(PCR_TEST_WARNINGS -Wall -Wextra -Wshadow)
if(PCR_WERROR)
  list(APPEND PCR_LIBRARY_WARNINGS -Werror)
  list(APPEND PCR_TEST_WARNINGS -Werror)
endif()

function(pcr_library_warnings target)
  target_compile_options(${target} PRIVATE ${PCR_LIBRARY_WARNINGS})
endfunction()

macro(pcr_test_warnings)
  add_compile_options(${PCR_TEST_WARNINGS})
endmacro()
