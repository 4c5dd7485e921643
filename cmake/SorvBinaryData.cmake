# Embeds files in a static library with the assembler's .incbin instead of C++ arrays: the same BinaryData
# names, sizes and look-up functions as the framework's binary-data step, without compiling a large array
# per file in every build. ELF platforms only; the others keep juce_add_binary_data.
#
#   sorv_add_binary_data(<target> SOURCES <files...>)

set(SORV_BINARY_DATA_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/GenerateBinaryData.cmake")

function(sorv_add_binary_data target)
    cmake_parse_arguments(arg "" "" "SOURCES" ${ARGN})
    set(dir "${CMAKE_CURRENT_BINARY_DIR}/binary-data/${target}")
    set(outputs "${dir}/BinaryData.h" "${dir}/BinaryData.cpp" "${dir}/BinaryData.S")
    # The list is read by the generator at build time; it is rewritten only when it changes.
    set(list_file "${dir}/files.cmake")
    set(list_text "set(SORV_BINARY_DATA_FILES [==[${arg_SOURCES}]==])\n")
    set(old_text "")
    if(EXISTS "${list_file}")
        file(READ "${list_file}" old_text)
    endif()
    if(NOT old_text STREQUAL list_text)
        file(WRITE "${list_file}" "${list_text}")
    endif()
    add_custom_command(OUTPUT ${outputs}
        COMMAND "${CMAKE_COMMAND}" -DLIST_FILE=${list_file} -DOUTPUT_DIR=${dir} -P "${SORV_BINARY_DATA_SCRIPT}"
        DEPENDS "${SORV_BINARY_DATA_SCRIPT}" "${list_file}" ${arg_SOURCES}
        COMMENT "Generating the binary data of ${target}"
        VERBATIM)
    add_library(${target} STATIC ${outputs})
    # The assembler reads the files itself: its object is rebuilt whenever one of them changes.
    set_source_files_properties("${dir}/BinaryData.S" PROPERTIES OBJECT_DEPENDS "${arg_SOURCES}")
    target_include_directories(${target} INTERFACE "${dir}")
endfunction()
