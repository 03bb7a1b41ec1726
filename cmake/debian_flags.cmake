# A tree that can make the package builds as Debian builds its packages: the compiler and linker
# flags dpkg-buildflags gives, with every hardening feature (fortified calls, a strong stack
# protector, relocations read-only and bound at start: -z relro -z now). dpkg-buildflags, run
# from the source folder, also maps that folder to "." in everything the compiler writes
# (-ffile-prefix-map), so no path of the machine that built it stays in the program; the build
# folder is mapped the same way. Debug information (-g) is left out, as the package strips it,
# and so is -O2: the build type says how far to optimise.
# Test builds (hooks, sanitizers, fuzzers) keep their own flags.
if(TIDEWELL_TEST_HOOKS OR TIDEWELL_SANITIZE OR TIDEWELL_FUZZ)
  set(debian_flags_default OFF)
else()
  set(debian_flags_default ON)
endif()
option(TIDEWELL_DEBIAN_FLAGS "Build with the flags dpkg-buildflags gives, hardening included"
       ${debian_flags_default})
if(NOT TIDEWELL_DEBIAN_FLAGS)
  return()
endif()

find_program(TIDEWELL_DPKG_BUILDFLAGS dpkg-buildflags REQUIRED)
foreach(kind CPPFLAGS CFLAGS CXXFLAGS LDFLAGS)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
            ${TIDEWELL_DPKG_BUILDFLAGS} --get ${kind}
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  list(REMOVE_ITEM flags -g -O2)
  set(debian_${kind} ${flags})
endforeach()

add_compile_options(${debian_CPPFLAGS} "$<$<COMPILE_LANGUAGE:C>:${debian_CFLAGS}>"
                    "$<$<COMPILE_LANGUAGE:CXX>:${debian_CXXFLAGS}>"
                    -ffile-prefix-map=${PROJECT_BINARY_DIR}=build)
add_link_options(${debian_LDFLAGS})
