# Run by `cmake --install` (and by CPack): writes the manual pages and the
# sample routine into the install, naming the folders that this install puts
# the tools and the documentation in. The sources name the package's folders,
# /usr/bin and /usr/share/doc/keltos, which a prefix other than /usr moves;
# the pages take the version of project(VERSION) for @PROJECT_VERSION@.
# CMakeLists.txt sets kel_source, kel_stage, kel_version and the install
# folders kel_bindir, kel_mandir and kel_docdir, each relative to the prefix
# or absolute, as GNUInstallDirs allows. Each page is also put into
# kel_docdir/man as plain text, for a reader without man, when groff is
# there. For the Windows zip (kel_windows) only those are written, as DOS
# text and as HTML.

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
# A page as a reader without man reads it: plain text (no bold or underline
# by overstrike), with its non-ASCII letters where a path holds any; on
# Windows ASCII text with CR LF and an HTML page too. Without groff, or
# mandoc for the HTML, the page is installed without them, which is said.
find_program(kel_groff groff)
find_program(kel_mandoc mandoc)
if(NOT kel_groff)
  message(STATUS "groff is missing (Debian: groff-base): the manual pages are installed "
                 "without their text copies in ${docdir}/man")
endif()
if(kel_windows AND NOT kel_mandoc)
  message(STATUS "mandoc is missing (Debian: mandoc): the zip has no HTML manual pages")
endif()
# A macro, not a function: file(INSTALL) lists what it installs in the
# install's manifest, a variable of the script's own scope.
macro(kel_render page)
  get_filename_component(rendered_name "${page}" NAME_WE)
  set(roff "${kel_stage}/${page}")
  set(rendered_files "")
  if(kel_groff)
    if(kel_windows)
      set(device -Tascii)
    else()
      set(device -k -Tutf8)
    endif()
    execute_process(COMMAND "${kel_groff}" ${device} -man -P-cbou "${roff}"
                    OUTPUT_VARIABLE rendered ERROR_VARIABLE errors RESULT_VARIABLE failed)
    if(failed OR rendered STREQUAL "")
      message(FATAL_ERROR "could not render the manual page ${page}: ${failed} ${errors}")
    endif()
    if(kel_windows)
      string(REPLACE "\n" "\r\n" rendered "${rendered}")
    endif()
    file(REMOVE "${kel_stage}/${rendered_name}.txt")
    file(WRITE "${kel_stage}/${rendered_name}.txt" "${rendered}")
    list(APPEND rendered_files "${kel_stage}/${rendered_name}.txt")
  endif()
  if(kel_windows AND kel_mandoc)
    execute_process(COMMAND "${kel_mandoc}" -Thtml "${roff}" OUTPUT_FILE "${kel_stage}/${rendered_name}.html"
                    RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "could not render the manual page ${page} as HTML: ${failed}")
    endif()
    list(APPEND rendered_files "${kel_stage}/${rendered_name}.html")
  endif()
  if(rendered_files)
    file(INSTALL DESTINATION "${docdir}/man" TYPE FILE FILES ${rendered_files})
    file(REMOVE ${rendered_files})
  endif()
endmacro()

kel_roff(roff_docdir "${docdir}")
set(PROJECT_VERSION "${kel_version}")
foreach(page keltos.1 kelsum.1 kelfeed.1 kelday.1)
  file(READ "${kel_source}/man/man1/${page}" text)
  # The zip's pages keep the paths of the Debian package, whose examples
  # they are.
  if(NOT kel_windows)
    string(REPLACE "/usr/share/doc/keltos" "${roff_docdir}" text "${text}")
    foreach(tool keltos kelsum kelfeed kelday)
      kel_shell(command "${bindir}/${tool}")
      kel_roff(command "${command}")
      string(REPLACE "/usr/bin/${tool}" "${command}" text "${text}")
    endforeach()
  endif()
  string(CONFIGURE "${text}" text @ONLY)
  file(REMOVE "${kel_stage}/${page}" "${kel_stage}/${page}.gz")
  file(WRITE "${kel_stage}/${page}" "${text}")
  kel_render(${page})
  if(kel_windows)
    file(REMOVE "${kel_stage}/${page}")
    continue()
  endif()
  # Packed as Debian packs pages: at the best level, without a name or a time.
  execute_process(COMMAND gzip -9n "${page}" WORKING_DIRECTORY "${kel_stage}"
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "could not pack the manual page ${page}: ${failed}")
  endif()
  file(INSTALL DESTINATION "${mandir}/man1" TYPE FILE FILES "${kel_stage}/${page}.gz")
  file(REMOVE "${kel_stage}/${page}.gz")
endforeach()

if(kel_windows)
  return()
endif()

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
