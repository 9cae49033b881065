if(TARGET korvel_client)
    list(APPEND layers client)
    # These start the servers they talk to, or take POSIX facilities for their fixtures; the transport is
    # covered on Windows by HttpTransportServers_test against servers that CTest starts.
    list(APPEND linux_only_tests
         client_HttpTransport_test
         client_HttpsTransport_test
         client_InstallTransaction_test
         client_LoadedPackage_test
         client_TrustedRelease_test
         client_UpdateRunHttps_test
         client_UpdateRun_test)
endif()
