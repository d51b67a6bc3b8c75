# Chunk workers against map edits and map loads: the ThreadSanitizer build
# (make tsan) runs the tests labelled "tsan".
if(TARGET unit_tests)
    add_test(NAME tsan_chunk_concurrency
        COMMAND unit_tests --gtest_filter=ChunkConcurrency.*
        WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    set_tests_properties(tsan_chunk_concurrency PROPERTIES LABELS "tsan" TIMEOUT 120
        ENVIRONMENT "${QT_TEST_ENV};TSAN_OPTIONS=halt_on_error=1 second_deadlock_stack=1")
endif()
