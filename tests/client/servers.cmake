# The HTTP server and the proxy of the transport tests that run on every system: CTest starts them, since a
# test program under Wine cannot. The tests write the files that the server serves into its root.
set(client_servers ${PROJECT_BINARY_DIR}/servers)
korvel_test_server(client_http /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/../support/http_test_server.py
                   --root ${client_servers}/client_http-root --port {port})
korvel_test_server(client_proxy /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/../support/recording_proxy.py
                   --port {port} --record ${client_servers}/client_proxy.record
                   --ready ${client_servers}/client_proxy.ready)
# One fixture name for both: the test list passes a single name through to its test properties.
set_tests_properties(servers.start.client_proxy PROPERTIES FIXTURES_SETUP "client_proxy;client_http")
set_tests_properties(servers.stop.client_proxy PROPERTIES FIXTURES_CLEANUP "client_proxy;client_http")
set(test_servers_client_HttpTransportServers_test client_http)
