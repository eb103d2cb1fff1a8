# The warnings every tree of the project compiles with. VELKARO_WERROR makes
# them errors: scripts/test.sh and the other CI builds turn it on, so a warning
# cannot land.
option(VELKARO_WERROR "Treat compiler warnings as errors" OFF)
add_compile_options(-Wall -Wextra -Wpedantic)
if(VELKARO_WERROR)
  add_compile_options(-Werror)
endif()
