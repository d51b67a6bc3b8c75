# Fails when a layer reaches outside what it may use: every quoted include
# must name one of ALLOWED (header file names; an empty list allows any) and
# none matching DENIED (a regex on the header's file name, optional), and no
# angle include may match FORBIDDEN. The core may use only core headers and
# no GL, window, sound or network library; the render files no screen,
# network, weapon, input or main header; the server, tools and master the
# core and their own headers, and no GL, window or sound library.
#   cmake -DLAYER=<name> -DFILES=<;-list> -DALLOWED=<;-list> [-DDENIED=<regex>] -DFORBIDDEN=<regex>
#         -DSTAMP=<file> -P layer_boundary.cmake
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
            if(DENIED AND base MATCHES "${DENIED}")
                string(APPEND failures "\n  ${shown}: includes \"${name}\", a header above the ${LAYER} layer")
            elseif(ALLOWED AND NOT base IN_LIST ALLOWED)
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
        "See docs/design.md, \"Layers and the include check\" (QT_CORE_MODULES, QT_CORE_HEADERS and QT_RENDER_MODULES in CMakeLists.txt).")
endif()
file(TOUCH ${STAMP})
