# The warnings of our own code. -Wall -Wextra everywhere; -Wconversion and
# -Wshadow on the program's code (between tagmark_strict_warnings_begin()
# and tagmark_strict_warnings_end() in the top CMakeLists.txt), not on the
# tests, benchmarks and fuzz targets, whose Qt and test-library types
# (qsizetype counts passed as int) would only gather casts.
#
# TAGMARK_STRICT_WARNINGS switches them on; with TAGMARK_WERROR they stop
# the build like any other warning.
option(TAGMARK_STRICT_WARNINGS "Warn of narrowing conversions and shadowed names in the program's code" ON)

set(TAGMARK_STRICT_WARNING_FLAGS -Wconversion -Wshadow)

add_compile_options(-Wall -Wextra)
if(TAGMARK_WERROR)
  add_compile_options(-Werror)
endif()

# Targets of the folders added from here on get the flags.
macro(tagmark_strict_warnings_begin)
  if(TAGMARK_STRICT_WARNINGS)
    add_compile_options(${TAGMARK_STRICT_WARNING_FLAGS})
  endif()
endmacro()

# Folders added from here on do not.
macro(tagmark_strict_warnings_end)
  get_directory_property(tagmark_options COMPILE_OPTIONS)
  list(REMOVE_ITEM tagmark_options ${TAGMARK_STRICT_WARNING_FLAGS})
  set_directory_properties(PROPERTIES COMPILE_OPTIONS "${tagmark_options}")
endmacro()
