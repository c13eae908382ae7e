# An install from a build folder that lacks a library (as a build of vekdemo alone leaves it) stops
# before it copies anything: the prefix stays empty, and the message names the missing library and
# the target that builds what the install copies. The build folder's own install script runs over
# a folder that holds a stand-in of the encoder library's file alone.
#
# cmake -DBUILD_DIR=... -DWORK_DIR=... -DENCODER=<file name> -DDECODER=<file name>
#       -P check_install_unbuilt.cmake
cmake_policy(VERSION 3.25)
set(tree ${WORK_DIR}/tree)
set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${tree})

file(READ ${BUILD_DIR}/cmake_install.cmake script)
string(REPLACE "${BUILD_DIR}" "${tree}" script "${script}")
file(WRITE ${tree}/cmake_install.cmake "${script}")
file(WRITE ${tree}/${ENCODER} "a stand-in of the encoder library")

# The folder's subdirectories install nothing; their scripts are not copied.
execute_process(COMMAND ${CMAKE_COMMAND} -DCMAKE_INSTALL_PREFIX=${prefix} -DCMAKE_INSTALL_LOCAL_ONLY=ON
                        -P ${tree}/cmake_install.cmake
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(rc EQUAL 0)
  message(FATAL_ERROR "the install of a folder without the decoder library succeeded:\n${out}")
endif()
file(GLOB_RECURSE copied LIST_DIRECTORIES false ${prefix}/*)
if(copied)
  message(FATAL_ERROR "the refused install left files in the prefix: ${copied}\n${err}")
endif()
# CMake wraps the message's lines.
string(REGEX REPLACE "[ \n]+" " " said "${err}")
foreach(text IN ITEMS "${DECODER} is not built" "--target vek_install_parts")
  string(FIND "${said}" "${text}" found)
  if(found EQUAL -1)
    message(FATAL_ERROR "the refusal does not say \"${text}\":\n${err}")
  endif()
endforeach()
message(STATUS "refused before copying anything:\n${err}")
