# lld links the large test, tool, fuzz and benchmark executables in a third of
# ld.bfd's time (measured on the media engine's tests); the package list installs
# it, and without it the compiler's default linker serves.
find_program(WEXO_LLD NAMES ld.lld)
mark_as_advanced(WEXO_LLD)
if(WEXO_LLD)
  add_link_options(-fuse-ld=lld)
endif()
