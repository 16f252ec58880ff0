# The fuzz target of the vCard and CSV readers; built with clang++ when
# ADDRLIST_FUZZ is on, with the whole tree instrumented for coverage.
add_executable(interchange_fuzz ${CMAKE_CURRENT_LIST_DIR}/interchange_fuzz.cpp)
target_link_libraries(interchange_fuzz PRIVATE interchange)
target_include_directories(interchange_fuzz PRIVATE ${PROJECT_SOURCE_DIR}/tests)
addrlist_sees_internals(interchange_fuzz)
target_link_options(interchange_fuzz PRIVATE -fsanitize=fuzzer)
