# Read by ctest after the suite's tests are listed: the tests that take
# seconds each get the label slow, so that a quick loop can leave them out
# (ctest -LE slow). The exhaustive allocation-fault runs try every failing
# allocation of a threaded run.
foreach(name IN LISTS orvantil_tests_TESTS)
  if(name MATCHES "AllocationFaultTest\\.")
    set_tests_properties("${name}" PROPERTIES LABELS slow)
  endif()
endforeach()
