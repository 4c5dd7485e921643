# Fails when a module under dsp/ reaches into the plug-in: modules stay testable on their own.
# A quoted path reaches any file, so includes naming the plug-in's folders are looked for here.
file(GLOB_RECURSE sources "${SOURCE_DIR}/dsp/*.h" "${SOURCE_DIR}/dsp/*.cpp")
set(offenders "")
foreach(source IN LISTS sources)
    file(STRINGS "${source}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"](.*/)?(core|processor|ui)/")
    if(lines)
        list(APPEND offenders "${source}")
    endif()
endforeach()
if(offenders)
    message(FATAL_ERROR "These files include code of the plug-in:\n${offenders}")
endif()

# The compiler keeps the framework's GUI and plug-in modules out of the DSP library: each probe, built with
# the library's settings, must fail for want of a module header. PROBES holds target=module pairs, the
# module a pattern for the one that must be missing.
foreach(pair IN LISTS PROBES)
    string(REPLACE "=" ";" pair "${pair}")
    list(GET pair 0 probe)
    list(GET pair 1 module)
    execute_process(COMMAND "${CMAKE_COMMAND}" --build "${BUILD_DIR}" --target ${probe}
        RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(result EQUAL 0)
        message(FATAL_ERROR "${probe} compiled with the DSP library's settings")
    endif()
    if(NOT output MATCHES "${module}/${module}\\.h(: No such file|' file not found)")
        message(FATAL_ERROR "${probe} did not fail for want of ${module}:\n${output}")
    endif()
endforeach()
