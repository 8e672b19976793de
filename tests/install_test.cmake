# Installs the build into a scratch DESTDIR under two prefixes, neither of them the one
# the build was configured with, and checks that every file lands in its place and that
# the units and the autostart entry name the binary where it really went.
#   cmake -DBUILD_DIR=... -DSCRATCH=... -P install_test.cmake
cmake_minimum_required(VERSION 3.25)

function(expect_line file pattern)
  file(STRINGS "${file}" found REGEX "${pattern}")
  if(NOT found)
    message(FATAL_ERROR "${file}: no line matches ${pattern}")
  endif()
endfunction()

function(expect_no_line file pattern)
  file(STRINGS "${file}" found REGEX "${pattern}")
  if(found)
    message(FATAL_ERROR "${file}: unexpected ${found}")
  endif()
endfunction()

foreach(prefix /usr /opt/wrenfold)
  set(root "${SCRATCH}/root${prefix}")
  file(REMOVE_RECURSE "${root}")
  set(ENV{DESTDIR} "${root}")
  execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${prefix}"
                  RESULT_VARIABLE status OUTPUT_QUIET)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "install with --prefix ${prefix} failed: ${status}")
  endif()

  set(files
      "${prefix}/bin/wrenfold"
      "${prefix}/share/man/man1/wrenfold.1"
      "${prefix}/share/pixmaps/wrenfold.xpm"
      "${prefix}/lib/systemd/system/wrenfold.socket"
      "${prefix}/lib/systemd/system/wrenfold.service"
      "${prefix}/lib/systemd/user/app-wrenfold@autostart.service.d/wrenfold.conf"
      "${prefix}/libexec/wrenfold/wrenfold-port-check"
      /etc/xdg/autostart/wrenfold.desktop
      /etc/default/wrenfold)
  foreach(size 16 22 24 32 48 64 128 256)
    list(APPEND files "${prefix}/share/icons/hicolor/${size}x${size}/apps/wrenfold.png")
  endforeach()
  foreach(file IN LISTS files)
    if(NOT EXISTS "${root}${file}")
      message(FATAL_ERROR "--prefix ${prefix}: ${file} was not installed")
    endif()
  endforeach()

  set(unit "${root}${prefix}/lib/systemd/system/wrenfold.service")
  set(entry "${root}/etc/xdg/autostart/wrenfold.desktop")
  expect_line("${unit}" "^ExecStart=${prefix}/bin/wrenfold \\$WRENFOLD_OPTIONS$")
  expect_line("${unit}" "^EnvironmentFile=-/etc/default/wrenfold$")
  expect_line("${root}${prefix}/lib/systemd/system/wrenfold.socket"
              "^ExecStartPre=${prefix}/libexec/wrenfold/wrenfold-port-check$")
  expect_line("${entry}" "^Exec=${prefix}/bin/wrenfold$")
  expect_line("${entry}" "^TryExec=${prefix}/bin/wrenfold$")
  # The prefix the build was configured with must not show through anywhere.
  foreach(file "${unit}" "${entry}" "${root}${prefix}/lib/systemd/system/wrenfold.socket")
    expect_no_line("${file}" "/usr/local|@[a-zA-Z_]+@")
  endforeach()
endforeach()
file(REMOVE_RECURSE "${SCRATCH}/root")
