# Fails when a layer reaches outside what it may use: every quoted include
# must name one of ALLOWED (header file names), and no angle include may
# match FORBIDDEN. The core may use only core headers and no GL, window,
# sound or network library; the server, tools and master may use the core
# and their own headers, and no GL, window or sound library.
#   cmake -DLAYER=<name> -DFILES=<;-list> -DALLOWED=<;-list> -DFORBIDDEN=<regex> -DSTAMP=<file> -P layer_boundary.cmake
cmake_minimum_required(VERSION 3.20)
set(failures "")
foreach(f ${FILES})
    if(NOT EXISTS ${f})
        continue()
    endif()
    file(RELATIVE_PATH shown ${CMAKE_CURRENT_LIST_DIR}/.. ${f})
    file(STRINGS ${f} lines REGEX "^[ \t]*#[ \t]*include")
    foreach(line ${lines})
        if(line MATCHES "#[ \t]*include[ \t]*\"([^\"]+)\"")
            set(name ${CMAKE_MATCH_1})
            get_filename_component(base ${name} NAME)
            if(NOT base IN_LIST ALLOWED)
                string(APPEND failures "\n  ${shown}: includes \"${name}\", which the ${LAYER} may not use")
            endif()
        elseif(line MATCHES "#[ \t]*include[ \t]*<([^>]+)>")
            set(name ${CMAKE_MATCH_1})
            if(name MATCHES "${FORBIDDEN}")
                string(APPEND failures "\n  ${shown}: includes <${name}>, a library the ${LAYER} may not use")
            endif()
        endif()
    endforeach()
endforeach()
if(failures)
    message(FATAL_ERROR "The ${LAYER} reaches outside its layer:${failures}\n"
        "See docs/design.md, \"Layers and the include check\" (core modules: QT_CORE_MODULES and QT_CORE_HEADERS in CMakeLists.txt).")
endif()
file(TOUCH ${STAMP})
