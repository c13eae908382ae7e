# Writes the source revision of the tree into a small C++ source, at every build (cmake -P):
#
#   cmake -DSOURCE_DIR=DIR -DOUTPUT=FILE.cpp [-DGIT=PATH] -P VekSourceRevision.cmake
#
# The revision is `git describe --always --dirty` of DIR ("v1.2-3-gabc1234", "abc1234-dirty"), and
# "unknown" where DIR is no git checkout of its own (an exported tarball, also one unpacked inside
# another checkout) or git is missing. FILE.cpp defines `const char vekdemo::kSourceRevision[]`; it
# is written only when the revision changed, so that a build after another commit compiles that file
# alone and the program relinks, and a build at the same revision does nothing.
set(revision "unknown")
if(NOT GIT)
  find_program(GIT git)
endif()
if(GIT)
  # DIR itself must be the top of the checkout; a tree without a .git of its own is not one.
  execute_process(COMMAND "${GIT}" -C "${SOURCE_DIR}" rev-parse --show-toplevel
                  RESULT_VARIABLE status OUTPUT_VARIABLE top ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(status EQUAL 0)
    get_filename_component(top "${top}" REALPATH)
    get_filename_component(source "${SOURCE_DIR}" REALPATH)
  endif()
  if(status EQUAL 0 AND top STREQUAL source)
    execute_process(COMMAND "${GIT}" -C "${SOURCE_DIR}" describe --always --dirty
                    RESULT_VARIABLE status OUTPUT_VARIABLE described ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(status EQUAL 0 AND NOT described STREQUAL "")
      set(revision "${described}")
    endif()
  endif()
endif()
# A tag name may hold a quote or a backslash.
string(REPLACE "\\" "\\\\" revision "${revision}")
string(REPLACE "\"" "\\\"" revision "${revision}")
string(CONCAT text "// Generated at build time by cmake/VekSourceRevision.cmake.\n"
       "namespace vekdemo {\nextern const char kSourceRevision[];\n"
       "const char kSourceRevision[] = \"${revision}\";\n}  // namespace vekdemo\n")
set(old "")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUTPUT}" "${text}")
endif()
