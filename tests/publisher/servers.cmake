# A plain FTP server for the FTP client's tests on every system: under Wine the Windows test program cannot start
# it, so CTest does. Its root lies in the build tree, where the tests read what was stored (through the drive Z:
# under Wine); its faults (see ftp_test_server.py) are switched by the tests in publisher-ftp-fault.json.
set(publisher_ftp_root ${PROJECT_BINARY_DIR}/servers/publisher-ftp-root)
file(MAKE_DIRECTORY ${publisher_ftp_root})
korvel_test_server(publisher_ftp /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/ftp_test_server.py --port {port}
                   --root ${publisher_ftp_root} --user korvel --password "tajna lozinka"
                   --fault-file ${PROJECT_BINARY_DIR}/servers/publisher-ftp-fault.json)
set(test_servers_publisher_FtpClientServers_test publisher_ftp)
