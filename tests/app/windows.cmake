if(TARGET korvel_app)
    list(APPEND layers app)
    # These start servers or programs of the build machine themselves, which a Windows program under Wine cannot.
    list(APPEND linux_only_tests
         app_FtpForm_test       # its own FTP server and keys made by the minisign tool
         app_WindowCycle_test)  # its own FTP and HTTP servers
    # The window's tests draw with Qt's minimal platform, with the system's fonts. Windows looks for DLLs beside
    # the program first, and Qt for its platform plugin in the program's folder: the Qt and C++ runtime DLLs
    # and the plugin are put beside the test programs.
    set(test_qt_platform "minimal:enable_fonts")
    get_target_property(qt_core_dll Qt6::Core IMPORTED_LOCATION_RELEASE)
    get_filename_component(qt_bin ${qt_core_dll} DIRECTORY)
    get_filename_component(qt_root ${qt_bin} DIRECTORY)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-libgcc-file-name OUTPUT_VARIABLE libgcc
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
    get_filename_component(compiler_dlls ${libgcc} DIRECTORY)
    file(COPY ${qt_bin}/Qt6Core.dll ${qt_bin}/Qt6Gui.dll ${qt_bin}/Qt6Widgets.dll
              ${compiler_dlls}/libstdc++-6.dll ${compiler_dlls}/libgcc_s_seh-1.dll
              /usr/x86_64-w64-mingw32/lib/libwinpthread-1.dll
         DESTINATION ${CMAKE_CURRENT_BINARY_DIR})
    file(COPY ${qt_root}/plugins/platforms/qminimal.dll DESTINATION ${CMAKE_CURRENT_BINARY_DIR}/platforms)
endif()
