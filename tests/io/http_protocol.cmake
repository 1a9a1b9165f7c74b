# The HTTP client's protocol tests against qvhttptestserver, a Linux process started by a CTest
# fixture (http_protocol_server.sh). Included by tests/io on Linux, and meant for the Windows test
# tree too, where the test runs under Wine against the server of the default preset and reads
# server.env through Wine's Z: drive.
set(QV_HTTP_PROTOCOL_STATE ${CMAKE_CURRENT_BINARY_DIR}/http-protocol-server)
if(WIN32)
  set(QV_HTTP_TEST_SERVER_BIN ${CMAKE_SOURCE_DIR}/build/default/bin/qvhttptestserver CACHE FILEPATH
      "The Linux test server of the HTTP protocol tests")
  set(QV_HTTP_PROTOCOL_ENV "QV_HTTP_TEST_SERVER=Z:${QV_HTTP_PROTOCOL_STATE}/server.env")
else()
  add_executable(qvhttptestserver ${CMAKE_CURRENT_LIST_DIR}/HttpTestServerMain.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TestHttpServer.cpp)
  target_link_libraries(qvhttptestserver PRIVATE qv_options Boost::headers OpenSSL::Crypto Threads::Threads)
  set(QV_HTTP_TEST_SERVER_BIN $<TARGET_FILE:qvhttptestserver>)
  set(QV_HTTP_PROTOCOL_ENV "QV_HTTP_TEST_SERVER=${QV_HTTP_PROTOCOL_STATE}/server.env")
endif()

add_executable(http_protocol_tests ${CMAKE_CURRENT_LIST_DIR}/HttpProtocolTest.cpp)
target_link_libraries(http_protocol_tests PRIVATE qv_options qv_io GTest::gtest GTest::gtest_main)

add_test(NAME http_protocol_server_start
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/http_protocol_server.sh start ${QV_HTTP_PROTOCOL_STATE} ${QV_HTTP_TEST_SERVER_BIN})
add_test(NAME http_protocol_server_stop
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/http_protocol_server.sh stop ${QV_HTTP_PROTOCOL_STATE})
set_tests_properties(http_protocol_server_start PROPERTIES FIXTURES_SETUP http_protocol_server TIMEOUT 60)
set_tests_properties(http_protocol_server_stop PROPERTIES FIXTURES_CLEANUP http_protocol_server TIMEOUT 60)
if(WIN32)
  add_test(NAME http_protocol_tests COMMAND http_protocol_tests)
  set_tests_properties(http_protocol_tests PROPERTIES FIXTURES_REQUIRED http_protocol_server
    ENVIRONMENT "${QV_HTTP_PROTOCOL_ENV}" TIMEOUT 120 LABELS windows)
  set_tests_properties(http_protocol_server_start http_protocol_server_stop PROPERTIES LABELS windows)
else()
  add_dependencies(http_protocol_tests qvhttptestserver)
  gtest_discover_tests(http_protocol_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES FIXTURES_REQUIRED http_protocol_server ENVIRONMENT "${QV_HTTP_PROTOCOL_ENV}")
endif()
