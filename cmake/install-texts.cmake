# Run by `cmake --install` (and by CPack): writes the manual pages and the
# sample routine into the install, naming the folders that this install puts
# the tools and the documentation in. The sources name the package's folders,
# /usr/bin and /usr/share/doc/keltos, which a prefix other than /usr moves;
# the pages take the version of project(VERSION) for @PROJECT_VERSION@.
# CMakeLists.txt sets kel_source, kel_stage, kel_version and the install
# folders kel_bindir, kel_mandir and kel_docdir, each relative to the prefix
# or absolute, as GNUInstallDirs allows.

# A prefix given as a relative path is taken from the folder that the install
# runs in, as CMake installs into it.
get_filename_component(prefix "${CMAKE_INSTALL_PREFIX}" ABSOLUTE
                       BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
foreach(dir bindir mandir docdir)
  if(IS_ABSOLUTE "${kel_${dir}}")
    set(${dir} "${kel_${dir}}")
  else()
    set(${dir} "${prefix}/${kel_${dir}}")
  endif()
endforeach()

# The tools' names stand in commands, of the pages' examples and of the
# tosser's script and the crontab: a name with a blank or another character
# that the shell sees is quoted.
function(kel_shell var path)
  if(NOT path MATCHES "^[A-Za-z0-9_./+-]+$")
    string(REPLACE "'" "'\\''" path "${path}")
    set(path "'${path}'")
  endif()
  set(${var} "${path}" PARENT_SCOPE)
endfunction()

# In a page, a backslash begins an escape, and a plain hyphen may come out as
# a typographic one, which a path copied from the page must not have.
function(kel_roff var text)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  set(${var} "${text}" PARENT_SCOPE)
endfunction()

# Each text is written in the build tree, installed from there and removed,
# so that an install by root leaves no file there that its owner cannot
# replace.
kel_roff(roff_docdir "${docdir}")
set(PROJECT_VERSION "${kel_version}")
foreach(page keltos.1 kelsum.1 kelfeed.1 kelday.1)
  file(READ "${kel_source}/man/man1/${page}" text)
  string(REPLACE "/usr/share/doc/keltos" "${roff_docdir}" text "${text}")
  foreach(tool keltos kelsum kelfeed kelday)
    kel_shell(command "${bindir}/${tool}")
    kel_roff(command "${command}")
    string(REPLACE "/usr/bin/${tool}" "${command}" text "${text}")
  endforeach()
  string(CONFIGURE "${text}" text @ONLY)
  file(REMOVE "${kel_stage}/${page}" "${kel_stage}/${page}.gz")
  file(WRITE "${kel_stage}/${page}" "${text}")
  # Packed as Debian packs pages: at the best level, without a name or a time.
  execute_process(COMMAND gzip -9n "${page}" WORKING_DIRECTORY "${kel_stage}"
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "could not pack the manual page ${page}: ${failed}")
  endif()
  file(INSTALL DESTINATION "${mandir}/man1" TYPE FILE FILES "${kel_stage}/${page}.gz")
  file(REMOVE "${kel_stage}/${page}.gz")
endforeach()

# Cron takes a % in a command for a line end unless it is escaped.
kel_shell(kelday "${bindir}/kelday")
string(REPLACE "%" "\\%" cron_kelday "${kelday}")
foreach(example toss.sh crontab)
  file(READ "${kel_source}/examples/${example}" text)
  if(example STREQUAL "crontab")
    string(REPLACE "/usr/bin/kelday" "${cron_kelday}" text "${text}")
  else()
    string(REPLACE "/usr/bin/kelday" "${kelday}" text "${text}")
  endif()
  # The tosser's script keeps its run bit, so that a copy of it runs as it is.
  set(type FILE)
  if(example STREQUAL "toss.sh")
    set(type PROGRAM)
  endif()
  file(REMOVE "${kel_stage}/${example}")
  file(WRITE "${kel_stage}/${example}" "${text}")
  file(INSTALL DESTINATION "${docdir}/examples" TYPE ${type} FILES "${kel_stage}/${example}")
  file(REMOVE "${kel_stage}/${example}")
endforeach()
