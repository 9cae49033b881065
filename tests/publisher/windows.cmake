if(TARGET korvel_publisher)
    list(APPEND layers publisher)
    # These start a server or a program of the build machine themselves, which a Windows program under Wine cannot.
    list(APPEND linux_only_tests
         publisher_FtpClient_test       # its own pyftpdlib server, with faults switched per test
         publisher_Ftps_test            # its own FTPS server and certificate authority
         publisher_SigningKey_test)     # keys made by the minisign tool
endif()
