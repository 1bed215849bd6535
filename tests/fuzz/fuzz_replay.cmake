# Included by tests/CMakeLists.txt: the ordinary test run replays every saved
# input of the fuzz targets (fuzz/corpus/<target>/ and fuzz/regressions/<target>/)
# through the targets' own property checks. Each fuzz/*_fuzz.cpp is compiled
# with the ordinary compiler, its libFuzzer entry point renamed to
# <target>_one_input, and violated properties thrown instead of aborting.
file(GLOB QIV_FUZZ_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/fuzz/*_fuzz.cpp)
set(QIV_FUZZ_TABLE "")
foreach(source ${QIV_FUZZ_SOURCES})
    get_filename_component(stem ${source} NAME_WE)
    set_source_files_properties(${source} PROPERTIES COMPILE_DEFINITIONS
                                "LLVMFuzzerTestOneInput=${stem}_one_input")
    string(APPEND QIV_FUZZ_TABLE "X(${stem})")
endforeach()
add_library(qiv_fuzz_replay STATIC ${QIV_FUZZ_SOURCES})
target_include_directories(qiv_fuzz_replay PUBLIC ${PROJECT_SOURCE_DIR}/fuzz)
target_compile_definitions(qiv_fuzz_replay PUBLIC QIV_FUZZ_REPLAY QIV_FUZZ_TARGETS=${QIV_FUZZ_TABLE})
target_link_libraries(qiv_fuzz_replay PUBLIC qiv_review)
qiv_tests(fuzz qiv_fuzz_replay)
