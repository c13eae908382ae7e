# The three deliverables, each a shared library linked whole from the folder libraries, so that
# every static registration in them runs. No deliverable links another.

# vek_link_whole(<target> <static libs...>): every object of the static libraries goes into
# <target>, so that static registrations run. The libraries are also linked the ordinary way,
# which brings their own dependencies and lets them depend on each other as usual.
function(vek_link_whole target)
  if(NOT ARGN)
    return()
  endif()
  set(files)
  foreach(lib IN LISTS ARGN)
    list(APPEND files "$<TARGET_FILE:${lib}>")
  endforeach()
  target_link_options(${target} PRIVATE "LINKER:--whole-archive" ${files} "LINKER:--no-whole-archive")
  target_link_libraries(${target} PRIVATE ${ARGN})
  add_dependencies(${target} ${ARGN})
endfunction()

# vek_export_map(<target> NAMESPACES <ns...> NAMES <patterns...> [HIDE <names...>]): links <target>
# with a version script that exports the default-visible symbols of the given C++ namespaces
# (functions, vtables, type information, thunks) and the listed global names, and makes every
# other symbol local. The folder libraries are compiled with hidden visibility and the public
# headers mark their classes and functions VEK_API, so the namespaces give exactly the public
# interface; the script keeps out what hidden visibility cannot reach (instantiations of standard
# templates, and the public names of the other library, such as the encoder's control events
# inside the decoder). HIDE lists demangled names, exactly as nm -C prints them, that stay local
# although a namespace covers them (an exact name outranks a pattern in a version script).
function(vek_export_map target)
  cmake_parse_arguments(MAP "" "" "NAMESPACES;NAMES;HIDE" ${ARGN})
  set(lines)
  foreach(ns IN LISTS MAP_NAMESPACES)
    # Unquoted glob patterns: a quoted one would match only literally, so '?' stands for a blank.
    foreach(prefix IN ITEMS "" "vtable?for?" "typeinfo?for?" "typeinfo?name?for?" "non-virtual?thunk?to?"
                            "virtual?thunk?to?" "VTT?for?" "construction?vtable?for?*-in-")
      string(APPEND lines "      ${prefix}${ns}::*;\n")
    endforeach()
  endforeach()
  set(plain)
  foreach(name IN LISTS MAP_NAMES)
    string(APPEND lines "      ${name};\n")
    # Names of C linkage are matched outside the C++ block.
    if(name MATCHES "^[A-Za-z_][A-Za-z0-9_]*\\*?$")
      string(APPEND plain "    ${name};\n")
    endif()
  endforeach()
  # (GNU ld refuses an empty extern block.)
  set(hidden)
  if(MAP_HIDE)
    set(hidden "    extern \"C++\" {\n")
    foreach(name IN LISTS MAP_HIDE)
      string(APPEND hidden "      \"${name}\";\n")
    endforeach()
    string(APPEND hidden "    };\n")
  endif()
  set(map ${CMAKE_CURRENT_BINARY_DIR}/${target}.map)
  file(WRITE ${map} "{\n  global:\n${plain}    extern \"C++\" {\n${lines}    };\n"
                    "  local:\n${hidden}    *;\n};\n")
  target_link_options(${target} PRIVATE "LINKER:--version-script=${map}")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${map})
endfunction()

function(vek_add_deliverable target output_name)
  set(parts)
  foreach(lib IN LISTS ARGN)
    if(TARGET ${lib})
      list(APPEND parts ${lib})
    endif()
  endforeach()
  add_library(${target} SHARED ${PROJECT_SOURCE_DIR}/cmake/deliverable.cpp)
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${output_name})
  target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
                                              $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  vek_link_whole(${target} ${parts})
  # -Bsymbolic binds each library's calls to its own copies, so that the encoder and decoder keep
  # separate registries (loggers, processors) even when a host loads both globally.
  # A ThreadSanitizer build (tests/threads) keeps the runtime in the executable, as the other
  # sanitizers do, so its libraries keep undefined references.
  set(no_undefined ${VEK_NO_UNDEFINED})
  if(CMAKE_CXX_FLAGS MATCHES "-fsanitize=thread")
    set(no_undefined)
  endif()
  target_link_options(${target} PRIVATE ${no_undefined} -Wl,-Bsymbolic)
endfunction()

# Every object that goes into a library is compiled with hidden visibility; VEK_API in the public
# headers gives the interface back its default visibility.
function(vek_hide_internals)
  foreach(lib IN LISTS ARGN)
    if(TARGET ${lib})
      get_target_property(type ${lib} TYPE)
      if(NOT type STREQUAL "INTERFACE_LIBRARY")
        set_target_properties(${lib} PROPERTIES C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden
                                                VISIBILITY_INLINES_HIDDEN ON)
      endif()
    endif()
  endforeach()
endfunction()

include(GNUInstallDirs)

# Encoder: subsystems 1 to 10.
set(vek_encoder_parts
  vek_platform vek_codec vek_codec_enc aac_tables vek_tuning vek_engine vek_algorithms vek_analysis
  vek_rendering vek_synthesis vek_chains vek_aacenc vek_aac_transform vek_control_events vek_encoder)
vek_add_deliverable(vekaudioencoder vekaudioencoder ${vek_encoder_parts})

# Decoder: subsystems 11 and 12, with its own copy of what it uses of 1 to 8 and 10.
set(vek_decoder_parts
  vek_platform vek_codec aac_tables vek_tuning vek_engine vek_algorithms vek_analysis
  vek_rendering vek_synthesis vek_chains vek_aac_transform vek_control_events vek_decoder vek_aacdec)
vek_add_deliverable(vekaudiodecoder vekaudiodecoder ${vek_decoder_parts})
vek_hide_internals(${vek_encoder_parts} ${vek_decoder_parts} vek_ne10)

# What each library exports: the namespaces of its public headers and the plain functions they
# declare (include/vekaudiocodec, include/vrprocessor and include/vekaudioformat in both;
# include/vekaudioencoder and include/aacenc in the encoder, include/vekaudiodecoder and
# include/aacdec in the decoder).
#
# Each library binds its own calls to its own copies, while a host's call of a name that both
# export reaches the copy of whichever library the dynamic linker finds first. So only names whose
# copies hold no state of their library are exported by both: value types, interfaces, the
# channel-layout, sample-format and data-stream helpers. The logger registry is exported by
# neither (hosts register with each library's registerLogger). The processing engine's entry
# points (vrprocessor/processor_factory.h, vrprocessor/processor_engine.h) create processors from
# their library's processor registry, which read its capture devices (those of
# loadTuningDocument): the encoder library alone exports them.
set(vek_shared_namespaces vekaudiocodec vekaudioformat vrprocessor vraudio)
# ControlFactory::SupportControl's instantiations: their names start with their return type.
set(vek_shared_names "KUBC_*" "iso_find_layout*" "iso_chnl_create*" "bool?vrprocessor::ControlFactory::SupportControl?*")
set(vek_engine_entry_points
  "vrprocessor::VRProcessorInit()" "vrprocessor::MakeProcessorEngine()" "vrprocessor::MakeEngineStream()"
  "vrprocessor::ProcessorFactory::ProcessorFactory()" "vrprocessor::ProcessorFactory::~ProcessorFactory()"
  "vrprocessor::ProcessorFactory::CreateProcessor(vrprocessor::ProcessorType)"
  "vrprocessor::ProcessorFactory::VersionString()")
vek_export_map(vekaudioencoder NAMESPACES vekaudioencoder ${vek_shared_namespaces}
  NAMES ${vek_shared_names} "AAC*" "WriteADTS*" "LoadAACEncoderConfiguration*" "SetEncodingChannelLayoutConfig*"
        "GetSampleRateIndex*")
vek_export_map(vekaudiodecoder NAMESPACES vekaudiodecoder ${vek_shared_namespaces}
  NAMES ${vek_shared_names} "AACCD_*" "vtable?for?IDecoder" "typeinfo?for?IDecoder" "typeinfo?name?for?IDecoder"
        "IDecoder::*"
  HIDE ${vek_engine_entry_points})

# The libraries carry the project's major version in their SONAME (libvekaudioencoder.so.3).
set_target_properties(vekaudioencoder vekaudiodecoder PROPERTIES VERSION ${PROJECT_VERSION}
                                                                 SOVERSION ${PROJECT_VERSION_MAJOR})

# Media codec component: subsystem 13 over the outside wrapper and vendor store. The platform layer
# and the vendor store are shared libraries that the plug-in links as it links the platform
# libraries and the vendor store on a device; only the component itself goes in whole.
vek_add_deliverable(codec2_soft_vekenc codec2_soft_vekenc vek_codecs)
if(TARGET vek_platform_c2 AND TARGET vekc2store)
  target_link_libraries(codec2_soft_vekenc PRIVATE vek_platform_c2 vekc2store)
endif()

# Installation: the two libraries with their exported CMake package (find_package(vekaudio) gives
# vekaudio::vekaudioencoder and vekaudio::vekaudiodecoder) and a pkg-config file each, the public
# headers of include/, the bundled tuning document, the plug-in in a lib subfolder as a component
# store loads it, and the host adapters of platform/host as an example host codec. The package
# and the pkg-config files name the places of the tuning document and of the example host codec.
#
# An install copies the built libraries: vek_install_parts builds all of them, and an install from
# a build folder that lacks one (a build of vekdemo alone builds the SDK into vekdemo, not these)
# stops before it copies anything, naming the file and that target.
set(vek_plugin_targets codec2_soft_vekenc)
foreach(lib IN ITEMS vek_platform_c2 vekc2store av_vekencoder)
  if(TARGET ${lib})
    list(APPEND vek_plugin_targets ${lib})
  endif()
endforeach()
add_custom_target(vek_install_parts)
add_dependencies(vek_install_parts vekaudioencoder vekaudiodecoder ${vek_plugin_targets})
function(vek_install_check component)
  set(files)
  foreach(target IN LISTS ARGN)
    string(APPEND files " \"$<TARGET_FILE:${target}>\"")
  endforeach()
  install(CODE "foreach(file IN ITEMS${files})
  if(NOT EXISTS \"\${file}\")
    message(FATAL_ERROR \"cannot install: \${file} is not built (nothing is installed); build what the \"
                        \"install copies first: cmake --build \\\"${PROJECT_BINARY_DIR}\\\" --target vek_install_parts\")
  endif()
endforeach()" COMPONENT ${component})
endfunction()
vek_install_check(libraries vekaudioencoder vekaudiodecoder)
vek_install_check(plugin ${vek_plugin_targets})

set(VEK_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/vekaudio)
set(VEK_INSTALL_PLUGINDIR ${CMAKE_INSTALL_LIBDIR}/vekaudio)
set(VEK_INSTALL_DATADIR ${CMAKE_INSTALL_DATADIR}/vekaudio)
set(VEK_INSTALL_HOSTDIR ${VEK_INSTALL_DATADIR}/examples/host)
set(VEK_TUNING_DOCUMENT tuning_fixture.json)
install(TARGETS vekaudioencoder vekaudiodecoder EXPORT vekaudioTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT libraries
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT libraries
        FILES_MATCHING PATTERN "*.h")
# The tuning document of the devices vekdemo and the tests use: an encoder needs a document that
# describes its capture device.
install(FILES ${PROJECT_SOURCE_DIR}/tests/data/${VEK_TUNING_DOCUMENT} DESTINATION ${VEK_INSTALL_DATADIR}
        COMPONENT libraries)
install(EXPORT vekaudioTargets NAMESPACE vekaudio:: DESTINATION ${VEK_INSTALL_CMAKEDIR} COMPONENT libraries)
include(CMakePackageConfigHelpers)
# The package finds the prefix from its own place, so that a prefix can move.
file(RELATIVE_PATH vek_cmake_to_prefix /${VEK_INSTALL_CMAKEDIR} /)
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/vekaudioConfig.cmake
     "include(\"\${CMAKE_CURRENT_LIST_DIR}/vekaudioTargets.cmake\")\n"
     "get_filename_component(_vekaudio_prefix \"\${CMAKE_CURRENT_LIST_DIR}/${vek_cmake_to_prefix}\" ABSOLUTE)\n"
     "# The bundled tuning document (vekaudioencoder::loadTuningDocument takes its text).\n"
     "set(vekaudio_TUNING_DOCUMENT \"\${_vekaudio_prefix}/${VEK_INSTALL_DATADIR}/${VEK_TUNING_DOCUMENT}\")\n"
     "# The example host codec: sources to compile with the host program (install component examples).\n"
     "set(vekaudio_HOST_EXAMPLE_DIR \"\${_vekaudio_prefix}/${VEK_INSTALL_HOSTDIR}\")\n"
     "unset(_vekaudio_prefix)\n")
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/vekaudioConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/vekaudioConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/vekaudioConfigVersion.cmake
        DESTINATION ${VEK_INSTALL_CMAKEDIR} COMPONENT libraries)

# pkg-config files that find their prefix from their own place, so that a prefix can move. Their
# Libs give a program the run path of the libraries' folder (as the CMake package gives one built
# in its build tree), so that it runs where it was linked without LD_LIBRARY_PATH.
file(RELATIVE_PATH vek_pc_to_prefix /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
foreach(lib IN ITEMS vekaudioencoder vekaudiodecoder)
  set(VEK_PC_NAME ${lib})
  # Besides the usual variables: the example host codec's folder, and the encoder's tuning document.
  set(vek_pc_places "hostexampledir=\${prefix}/${VEK_INSTALL_HOSTDIR}\n")
  if(lib STREQUAL "vekaudioencoder")
    set(VEK_PC_DESCRIPTION "Spatial audio encoder: microphone-array capture to transport audio and spatial metadata")
    string(APPEND vek_pc_places "tuningdocument=\${prefix}/${VEK_INSTALL_DATADIR}/${VEK_TUNING_DOCUMENT}\n")
  else()
    set(VEK_PC_DESCRIPTION "Spatial audio decoder: spatial, loudspeaker and ambisonic tracks to binaural and loudspeakers")
  endif()
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/${lib}.pc
       "prefix=\${pcfiledir}/${vek_pc_to_prefix}\n"
       "libdir=\${prefix}/${CMAKE_INSTALL_LIBDIR}\n"
       "includedir=\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}\n"
       "${vek_pc_places}\n"
       "Name: ${lib}\n"
       "Description: ${VEK_PC_DESCRIPTION}\n"
       "Version: ${PROJECT_VERSION}\n"
       "Libs: -L\${libdir} -Wl,-rpath,\${libdir} -l${lib}\n"
       "Cflags: -I\${includedir}\n")
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${lib}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
          COMPONENT libraries)
endforeach()

# The plug-in, with the stand-ins of the platform libraries and of the outside encoder wrapper it
# links, in one subfolder; they find each other and the encoder library through their run path.
set_target_properties(${vek_plugin_targets} PROPERTIES INSTALL_RPATH "\$ORIGIN;\$ORIGIN/..")
install(TARGETS ${vek_plugin_targets} LIBRARY DESTINATION ${VEK_INSTALL_PLUGINDIR} COMPONENT plugin)

# The example host codec: the AAC encoder and decoder adapters and the capture helpers of
# platform/host, as source, built by the host with its own program.
file(GLOB vek_host_example_files ${PROJECT_SOURCE_DIR}/platform/host/*.h ${PROJECT_SOURCE_DIR}/platform/host/*.cpp)
install(FILES ${vek_host_example_files} DESTINATION ${VEK_INSTALL_HOSTDIR} COMPONENT examples)
