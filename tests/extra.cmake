# Chunk workers against map edits and map loads: the ThreadSanitizer build
# (make tsan) runs the tests labelled "tsan". A map load holds all 262144
# column locks at once, beyond what the sanitizer's lock-order detector can
# track, so that detector is off; a deadlock would show as the test hanging
# until its timeout.
if(TARGET unit_tests)
    add_test(NAME tsan_chunk_concurrency
        COMMAND unit_tests --gtest_filter=ChunkConcurrency.*
        WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    qt_test_timeout(60 timeout)
    set_tests_properties(tsan_chunk_concurrency PROPERTIES LABELS "tsan" TIMEOUT ${timeout}
        ENVIRONMENT "${QT_TEST_ENV};TSAN_OPTIONS=detect_deadlocks=0 halt_on_error=1")

    # Readers copying columns while the main thread decodes maps and edits.
    add_test(NAME tsan_map_concurrency
        COMMAND core_tests --gtest_filter=MapConcurrency.*
        WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    qt_test_timeout(60 timeout)
    set_tests_properties(tsan_map_concurrency PROPERTIES LABELS "tsan" TIMEOUT ${timeout}
        ENVIRONMENT "${QT_TEST_ENV};TSAN_OPTIONS=detect_deadlocks=0 halt_on_error=1")

    # A recording's writer thread taking records, maps and the end from the main thread.
    add_test(NAME tsan_demo_writer
        COMMAND unit_tests --gtest_filter=DemoRecording.*
        WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    set_tests_properties(tsan_demo_writer PROPERTIES LABELS "tsan" TIMEOUT 120
        ENVIRONMENT "${QT_TEST_ENV};TSAN_OPTIONS=halt_on_error=1")

    # The master's state from its HTTP pool and UDP threads at once.
    add_test(NAME tsan_master
        COMMAND unit_tests --gtest_filter=MasterConcurrency.*
        WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    qt_test_timeout(60 timeout)
    set_tests_properties(tsan_master PROPERTIES LABELS "tsan" TIMEOUT ${timeout}
        ENVIRONMENT "${QT_TEST_ENV};TSAN_OPTIONS=halt_on_error=1")

    # Outside bytes into the decoders: maps, packets and their handlers,
    # models, images, fonts, config.ini. The AddressSanitizer build (make asan) runs the tests
    # labelled "asan".
    add_test(NAME asan_outside_input
        COMMAND unit_tests --gtest_filter=MapEncode.*:Network*:Texture*:Master*:FontFiles.*:SpineConfig.*:Demo*
        WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    qt_test_timeout(300 timeout)
    set_tests_properties(asan_outside_input PROPERTIES LABELS "asan" TIMEOUT ${timeout}
        ENVIRONMENT "${QT_TEST_ENV}")
    add_test(NAME asan_core_input
        COMMAND core_tests --gtest_filter=Buffer.*:MapVxl*:Packets.*:ModelLoad.*:ModelFuzz.*:DemoFile.*:FileBudget.*
        WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    qt_test_timeout(300 timeout)
    set_tests_properties(asan_core_input PROPERTIES LABELS "asan" TIMEOUT ${timeout}
        ENVIRONMENT "${QT_TEST_ENV}")
endif()
# The server's config files, ban list and chat commands, and the client's
# file layout from the environment: outside input, in the AddressSanitizer
# build's programs.
if(TARGET integration_tests)
    add_test(NAME asan_server_files
        COMMAND integration_tests --gtest_filter=ServerConfig.*:ServerModeration.*:ServerRotation.*
        WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    set_tests_properties(asan_server_files PROPERTIES LABELS "asan" TIMEOUT 300
        ENVIRONMENT "${QT_TEST_ENV}")
endif()
if(TARGET unit_tests)
    add_test(NAME asan_client_paths
        COMMAND unit_tests --gtest_filter=Paths.*
        WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    set_tests_properties(asan_client_paths PROPERTIES LABELS "asan" TIMEOUT 120
        ENVIRONMENT "${QT_TEST_ENV}")
endif()
# The server's snapshot worker encoding a copy while the tick edits the map
# and copies the next slices.
if(TARGET server_tests)
    add_test(NAME tsan_server_snapshots
        COMMAND server_tests --gtest_filter=ServerSlots.*:ServerGame.TheEditLogStaysBoundedWhileNobodyJoins
        WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    set_tests_properties(tsan_server_snapshots PROPERTIES LABELS "tsan" TIMEOUT 120
        ENVIRONMENT "${QT_TEST_ENV};TSAN_OPTIONS=halt_on_error=1")
endif()
# A client's packets into the server's rules and handlers.
if(TARGET server_tests)
    add_test(NAME asan_server_input
        COMMAND server_tests
        WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    qt_test_timeout(300 timeout)
    set_tests_properties(asan_server_input PROPERTIES LABELS "asan" TIMEOUT ${timeout}
        ENVIRONMENT "${QT_TEST_ENV}")
endif()

# The misbehaving game server of the client's robustness test
# (tests/e2e/test_network_hostile.py); that test also runs in `make asan`.
if(TARGET qt_mapgen)
    add_executable(qt-hostile-server ${CMAKE_CURRENT_SOURCE_DIR}/hostile/hostile_server.cpp)
    target_link_libraries(qt-hostile-server PRIVATE qt_core qt_mapgen PkgConfig::ENET PkgConfig::DEFLATE)
    set_target_properties(qt-hostile-server PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endif()
if(TEST e2e_test_network_hostile)
    set_tests_properties(e2e_test_network_hostile PROPERTIES LABELS "e2e;asan")
    # The GL driver is unloaded at exit, so its own leaks show up without a
    # module to suppress them by: leak checking stays off for the windowed client.
    set_property(TEST e2e_test_network_hostile APPEND PROPERTY ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")
endif()

# The server browser over loopback: the ping thread delivering into the
# server list while the main thread builds and sorts it, a real HTTP server
# and our game server and master. Also run by the ThreadSanitizer build
# (make tsan), which builds quarrytide-server and quarrytide-master for it.
if(TARGET unit_tests)
    add_test(NAME browser_loopback
        COMMAND unit_tests --gtest_filter=BrowserLoopback.*:BrowserHttpServer.*:BrowserMaster.*
        WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    qt_test_timeout(120 timeout)
    set_tests_properties(browser_loopback PROPERTIES LABELS "integration;tsan" TIMEOUT ${timeout}
        ENVIRONMENT "${QT_TEST_ENV};TSAN_OPTIONS=halt_on_error=1")

    # HTTP responses, server-list JSON and LAN answers are outside input.
    add_test(NAME asan_browser_input
        COMMAND unit_tests --gtest_filter=BrowserHttp.*:BrowserList.*
        WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    qt_test_timeout(120 timeout)
    set_tests_properties(asan_browser_input PROPERTIES LABELS "asan" TIMEOUT ${timeout}
        ENVIRONMENT "${QT_TEST_ENV}")
endif()

# The real master program answering bad HTTP requests and announcements,
# conditional fetches, and many idle, slow and capped connections.
if(TARGET integration_tests)
    add_test(NAME asan_master
        COMMAND integration_tests --gtest_filter=MasterService.BadRequests*:MasterService.HostComes*:MasterService.RequestsAreRateLimited*:MasterService.ConditionalFetch*:MasterService.Seventeenth*:MasterLoad.*
        WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    qt_test_timeout(120 timeout)
    set_tests_properties(asan_master PROPERTIES LABELS "asan" TIMEOUT ${timeout}
        ENVIRONMENT "${QT_TEST_ENV}")
endif()
