# How the test suites are registered with ctest: their labels and the sanitizer settings they run with.

# ctest labels, one per test. A room's label goes to the tests of Tests/<Room>/: threads, unless the room
# is listed below with another (VADIROZEV_ROOM_LABEL_<Room>), so that a new room is in the ThreadSanitizer
# build from its first test; a test label, to the tests of the room that a GoogleTest filter picks, in
# place of the room's (VADIROZEV_TEST_LABELS_<Room>: entries "label=filter"). `make test` runs them so:
#   browser  starts chromium: normal build only
#   corpus   the damaged-input corpus: normal build only
#   threads  starts threads: also run in the ThreadSanitizer build
set(VADIROZEV_DEFAULT_ROOM_LABEL threads)
set(VADIROZEV_ROOM_LABEL_Corpus corpus)
set(VADIROZEV_TEST_LABELS_Html5 "browser=Html5Browser.*")
set(VADIROZEV_TEST_LABELS_Host "browser=HostDemo.*:HostBrowser.*")
set(VADIROZEV_TEST_LABELS_ZaZorivOD "browser=EncoderChunksBrowser.*")

# Sanitizer settings of the tests, also when ctest is run by hand in a sanitizer build. ThreadSanitizer
# writes its reports to files (`make test-tsan` fails when one exists) and leaves every exit status alone,
# so the host processes that the tests start keep their own.
set(VADIROZEV_TEST_ENVIRONMENT "")
if(VADIROZEV_SANITIZER STREQUAL "address")
  set(VADIROZEV_TEST_ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:detect_stack_use_after_return=1")
elseif(VADIROZEV_SANITIZER STREQUAL "thread")
  set(VADIROZEV_TSAN_REPORTS ${PROJECT_BINARY_DIR}/tsan-reports)
  file(MAKE_DIRECTORY ${VADIROZEV_TSAN_REPORTS})
  set(VADIROZEV_TEST_ENVIRONMENT
    "TSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/Tests/tsan.supp:log_path=${VADIROZEV_TSAN_REPORTS}/report:exitcode=0:second_deadlock_stack=1")
endif()

# Registers the tests of Target, the executable of Room, with their labels.
function(vadirozev_discover_tests Target Room)
  set(taken "")
  foreach(entry IN LISTS VADIROZEV_TEST_LABELS_${Room})
    string(FIND "${entry}" "=" at)
    string(SUBSTRING "${entry}" 0 ${at} label)
    math(EXPR at "${at} + 1")
    string(SUBSTRING "${entry}" ${at} -1 filter)
    vadirozev_discover_some(${Target} "${filter}" "${label}")
    list(APPEND taken "${filter}")
  endforeach()
  list(JOIN taken ":" taken)
  set(label ${VADIROZEV_DEFAULT_ROOM_LABEL})
  if(DEFINED VADIROZEV_ROOM_LABEL_${Room})
    set(label ${VADIROZEV_ROOM_LABEL_${Room}})
  endif()
  vadirozev_discover_some(${Target} "*-${taken}" "${label}")
endfunction()

# Registers the tests of Target that Filter picks, labelled Label (no label when it is empty).
function(vadirozev_discover_some Target Filter Label)
  set(properties "")
  if(Label)
    list(APPEND properties LABELS ${Label})
  endif()
  if(VADIROZEV_TEST_ENVIRONMENT)
    list(APPEND properties ENVIRONMENT "${VADIROZEV_TEST_ENVIRONMENT}")
  endif()
  set(with_properties "")
  if(properties)
    set(with_properties PROPERTIES ${properties})
  endif()
  gtest_discover_tests(${Target}
    TEST_FILTER "${Filter}"
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    ${with_properties})
endfunction()
