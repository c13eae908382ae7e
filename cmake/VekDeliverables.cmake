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

function(vek_add_deliverable target output_name)
  set(parts)
  foreach(lib IN LISTS ARGN)
    if(TARGET ${lib})
      list(APPEND parts ${lib})
    endif()
  endforeach()
  add_library(${target} SHARED ${PROJECT_SOURCE_DIR}/cmake/deliverable.cpp)
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${output_name})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/include)
  vek_link_whole(${target} ${parts})
  # -Bsymbolic binds each library's calls to its own copies, so that the encoder and decoder keep
  # separate registries (loggers, processors) even when a host loads both globally.
  target_link_options(${target} PRIVATE ${VEK_NO_UNDEFINED} -Wl,-Bsymbolic)
endfunction()

# Encoder: subsystems 1 to 10.
vek_add_deliverable(vekaudioencoder vekaudioencoder
  vek_platform vek_codec vek_codec_enc aac_tables vek_tuning vek_engine vek_algorithms vek_analysis
  vek_rendering vek_synthesis vek_chains vek_aacenc vek_aac_transform vek_control_events vek_encoder)

# Decoder: subsystems 11 and 12, with its own copy of what it uses of 1 to 8 and 10.
vek_add_deliverable(vekaudiodecoder vekaudiodecoder
  vek_platform vek_codec aac_tables vek_tuning vek_engine vek_algorithms vek_analysis
  vek_rendering vek_synthesis vek_chains vek_aac_transform vek_control_events vek_decoder vek_aacdec)

# Media codec component: subsystem 13 over the outside wrapper and vendor store. The platform layer
# and the vendor store are shared libraries that the plug-in links as it links the platform
# libraries and the vendor store on a device; only the component itself goes in whole.
vek_add_deliverable(codec2_soft_vekenc codec2_soft_vekenc vek_codecs)
if(TARGET vek_platform_c2 AND TARGET vekc2store)
  target_link_libraries(codec2_soft_vekenc PRIVATE vek_platform_c2 vekc2store)
endif()
