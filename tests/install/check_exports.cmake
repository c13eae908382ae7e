# Every dynamic symbol that a library defines must be a name of its public headers: a member of the
# public namespaces (with its vtable, type information and thunks) or one of the plain functions
# the headers declare. The encoder's own names must not appear in the decoder and the other way
# round, and each library must export its entry points.
#
# cmake -DENCODER=lib -DDECODER=lib -P check_exports.cmake
cmake_policy(VERSION 3.25)
set(shared_ns "vekaudiocodec|vekaudioformat|vrprocessor|vraudio")
set(shared_plain "KUBC_[A-Za-z]+|iso_find_layout|iso_chnl_create")
set(encoder_ns "vekaudioencoder|${shared_ns}")
set(encoder_plain "${shared_plain}|AAC[A-Za-z0-9]+|WriteADTS[A-Za-z]+|LoadAACEncoderConfiguration|SetEncodingChannelLayoutConfig|GetSampleRateIndex")
set(decoder_ns "vekaudiodecoder|${shared_ns}")
set(decoder_plain "${shared_plain}|AACCD_[A-Za-z]+|IDecoder::[A-Za-z~]+")
set(special "(vtable|typeinfo|typeinfo name|VTT|construction vtable|guard variable) for |(non-virtual |virtual )?thunk to ")

function(check_library path ns plain required forbidden)
  execute_process(COMMAND nm -D --defined-only -C ${path} RESULT_VARIABLE rc OUTPUT_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "nm failed on ${path}")
  endif()
  string(REPLACE "\n" ";" lines "${out}")
  set(count 0)
  set(bad)
  set(names)
  foreach(line IN LISTS lines)
    # "ADDRESS TYPE NAME"
    if(NOT line MATCHES "^[0-9a-f]+ [A-Za-z] (.+)$")
      continue()
    endif()
    set(name "${CMAKE_MATCH_1}")
    math(EXPR count "${count} + 1")
    list(APPEND names "${name}")
    if(name MATCHES "^(${special})?(${ns})::" OR name MATCHES "^(${special})?(${plain})(\\(|$)"
       OR name MATCHES "^(${special})IDecoder$")
      continue()
    endif()
    list(APPEND bad "${name}")
  endforeach()
  list(LENGTH bad nbad)
  if(nbad GREATER 0)
    list(SUBLIST bad 0 40 shown)
    list(JOIN shown "\n  " shown)
    message(FATAL_ERROR "${path} exports ${nbad} of ${count} symbols that no public header declares, such as:\n  ${shown}")
  endif()
  foreach(name IN LISTS required)
    if(NOT name IN_LIST names)
      message(FATAL_ERROR "${path} does not export ${name}")
    endif()
  endforeach()
  foreach(pattern IN LISTS forbidden)
    foreach(name IN LISTS names)
      if(name MATCHES "${pattern}")
        message(FATAL_ERROR "${path} exports ${name}, which belongs to the other library")
      endif()
    endforeach()
  endforeach()
  message(STATUS "${path}: ${count} public symbols")
endfunction()

check_library(${ENCODER} "${encoder_ns}" "${encoder_plain}"
              "vekaudioencoder::VekAudioEncoder::create(char const*);vekaudioencoder::loadTuningDocument(char const*, unsigned long);vekaudioencoder::registerLogger(vekaudiocodec::Logger const&, unsigned long);AACEncoderOpen(AACEncoderConfig*)"
              "^vekaudiodecoder::;AACCD_")
check_library(${DECODER} "${decoder_ns}" "${decoder_plain}"
              "vekaudiodecoder::VekAudioMultiTrackDecoder::create();vekaudiodecoder::registerLogger(vekaudiocodec::Logger const&, unsigned long);AACCD_CreateDecoder"
              "^vekaudioencoder::;AACEncoderOpen")
