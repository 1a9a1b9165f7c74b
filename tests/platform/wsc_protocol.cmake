# The WebSocket client's protocol tests against qvwsctestserver, a Linux process started by a
# CTest fixture (wsc_protocol_server.sh). Included by tests/platform on Linux, and meant for the
# Windows test tree too, where the test runs under Wine against the server of the default preset:
# there the certificate authority is the one scripts/wine-env.sh trusts in the prefix
# (QV_WINE_ENV_DIR), and the client reads server.env through Wine's Z: drive.
set(QV_WSC_PROTOCOL_STATE ${CMAKE_CURRENT_BINARY_DIR}/wsc-protocol-server)
if(WIN32)
  set(QV_WSC_TEST_SERVER_BIN ${CMAKE_SOURCE_DIR}/build/default/bin/qvwsctestserver CACHE FILEPATH
      "The Linux test server of the WebSocket protocol tests")
  set(QV_WSC_PROTOCOL_CA ${QV_WINE_ENV_DIR})
  set(QV_WSC_PROTOCOL_ENV "QV_WSC_TEST_SERVER=Z:${QV_WSC_PROTOCOL_STATE}/server.env")
else()
  add_executable(qvwsctestserver ${CMAKE_CURRENT_LIST_DIR}/WscProtocolServer.cpp)
  target_link_libraries(qvwsctestserver PRIVATE qv_options Boost::headers OpenSSL::SSL OpenSSL::Crypto Threads::Threads)
  set(QV_WSC_TEST_SERVER_BIN $<TARGET_FILE:qvwsctestserver>)
  set(QV_WSC_PROTOCOL_CA "")
  set(QV_WSC_PROTOCOL_ENV "QV_WSC_TEST_SERVER=${QV_WSC_PROTOCOL_STATE}/server.env")
endif()

add_executable(wsc_protocol_tests ${CMAKE_CURRENT_LIST_DIR}/WscProtocolTest.cpp
  ${CMAKE_SOURCE_DIR}/tests/tools/WscRecorder.cpp)
target_link_libraries(wsc_protocol_tests PRIVATE qv_options qv_wsc GTest::gtest GTest::gtest_main)

add_test(NAME wsc_protocol_server_start
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/wsc_protocol_server.sh start ${QV_WSC_PROTOCOL_STATE}
          ${QV_WSC_TEST_SERVER_BIN} ${QV_WSC_PROTOCOL_CA})
add_test(NAME wsc_protocol_server_stop
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/wsc_protocol_server.sh stop ${QV_WSC_PROTOCOL_STATE})
set_tests_properties(wsc_protocol_server_start PROPERTIES FIXTURES_SETUP wsc_protocol_server TIMEOUT 60)
set_tests_properties(wsc_protocol_server_stop PROPERTIES FIXTURES_CLEANUP wsc_protocol_server TIMEOUT 60)
if(WIN32)
  add_test(NAME wsc_protocol_tests COMMAND wsc_protocol_tests)
  set_tests_properties(wsc_protocol_tests PROPERTIES FIXTURES_REQUIRED wsc_protocol_server
    ENVIRONMENT "${QV_WSC_PROTOCOL_ENV}" TIMEOUT 300 LABELS windows)
  set_tests_properties(wsc_protocol_server_start wsc_protocol_server_stop PROPERTIES LABELS windows)
else()
  add_dependencies(wsc_protocol_tests qvwsctestserver)
  gtest_discover_tests(wsc_protocol_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES FIXTURES_REQUIRED wsc_protocol_server ENVIRONMENT "${QV_WSC_PROTOCOL_ENV}" LABELS tsan)
endif()

# Windows: unloading a module whose static clients are connected must neither hang (a thread
# joined under the loader lock) nor leave anything running in unloaded code.
if(WIN32)
  add_library(qvwscunload MODULE ${CMAKE_CURRENT_LIST_DIR}/win32/WscUnloadModule.cpp)
  set_target_properties(qvwscunload PROPERTIES PREFIX "")
  target_link_libraries(qvwscunload PRIVATE qv_options qv_wsc)
  add_executable(wsc_unload_test ${CMAKE_CURRENT_LIST_DIR}/win32/WscUnloadTest.cpp)
  target_link_libraries(wsc_unload_test PRIVATE qv_options)
  add_dependencies(wsc_unload_test qvwscunload)
  add_test(NAME wsc_unload_with_clients_open
    COMMAND wsc_unload_test $<TARGET_FILE:qvwscunload> Z:${QV_WSC_PROTOCOL_STATE}/server.env)
  set_tests_properties(wsc_unload_with_clients_open PROPERTIES FIXTURES_REQUIRED wsc_protocol_server
    PASS_REGULAR_EXPRESSION "PASS" TIMEOUT 120 LABELS windows)
endif()
