# Every dynamic symbol that a library defines must be a name of its public headers: a member of the
# public namespaces (with its vtable, type information and thunks) or one of the plain functions
# the headers declare. The encoder's own names must not appear in the decoder and the other way
# round, and each library must export its entry points. A name that both export must be one whose
# copies hold no state of their library (a host's call reaches the first library's copy only): the
# logger registry is exported by neither, the processing engine's entry points by the encoder
# alone.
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
# The library's own registry of host loggers: internal to each library.
set(logger_registry "^vekaudiocodec::(LoggerImpl::|LogMute::|register_logger\\(|unregister_logger\\(|log(Debug|Info|TagDebug|TagInfo)\\()")
# The processing engine's entry points: the encoder library's.
set(engine_entry "^vrprocessor::(VRProcessorInit|MakeProcessorEngine|MakeEngineStream)\\(|^vrprocessor::ProcessorFactory::")
# What both libraries may export: type descriptions, and the names of value types, interfaces and
# helpers whose copies hold no state of their library.
set(stateless_shared
  "^(${special})"
  "^(KUBC_[A-Za-z]+|iso_find_layout|iso_chnl_create)\\("
  "^vekaudiocodec::VekAudioMetaAttributes::"
  "^vekaudioformat::SampleFormatScaler::"
  "^vraudio::(SetLoudSpeakerConfig|ambisonics4YoutubeInterleave|ambisonics4YoutubeDeinterleave)\\("
  "^vrprocessor::LoudspeakerConfig::"
  "^vrprocessor::operator(==|!=)\\(vrprocessor::ProcessorConfig const&"
  # Standard-library code instantiated for a value type (nm prints the return type first).
  "^vrprocessor::[A-Za-z:]+[*&] std::"
  # Member functions, and standard algorithms instantiated for the metadata records (nm prints
  # their return type first).
  "^vrprocessor::metadatacontrol::"
  "^(bool|vrprocessor::I[A-Za-z]+\\*) vrprocessor::ControlFactory::(GetControl|SupportControl)<")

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
    # (Template instantiations whose names start with their return type.)
    if(name MATCHES "^(${special})?(${ns})::" OR name MATCHES "^(${special})?(${plain})(\\(|$)"
       OR name MATCHES "^(${special})IDecoder$" OR name MATCHES "^bool vrprocessor::ControlFactory::SupportControl<")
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
        message(FATAL_ERROR "${path} exports ${name}, which it must not export (${pattern}: the other "
                            "library's name, or one that each library keeps to itself)")
      endif()
    endforeach()
  endforeach()
  message(STATUS "${path}: ${count} public symbols")
  set(exported "${names}" PARENT_SCOPE)
endfunction()

check_library(${ENCODER} "${encoder_ns}" "${encoder_plain}"
              "vekaudioencoder::VekAudioEncoder::create(char const*);vekaudioencoder::loadTuningDocument(char const*, unsigned long);vekaudioencoder::registerLogger(vekaudiocodec::Logger const&, unsigned long);AACEncoderOpen(AACEncoderConfig*);vrprocessor::VRProcessorInit();vrprocessor::MakeEngineStream()"
              "^vekaudiodecoder::;AACCD_;${logger_registry}")
set(encoder_names "${exported}")
check_library(${DECODER} "${decoder_ns}" "${decoder_plain}"
              "vekaudiodecoder::VekAudioMultiTrackDecoder::create();vekaudiodecoder::registerLogger(vekaudiocodec::Logger const&, unsigned long);AACCD_CreateDecoder"
              "^vekaudioencoder::;AACEncoderOpen;${logger_registry};${engine_entry}")

# The names both export.
set(both 0)
set(stateful)
foreach(name IN LISTS exported)
  if(NOT name IN_LIST encoder_names)
    continue()
  endif()
  math(EXPR both "${both} + 1")
  set(stateless FALSE)
  foreach(pattern IN LISTS stateless_shared)
    if(name MATCHES "${pattern}")
      set(stateless TRUE)
      break()
    endif()
  endforeach()
  if(NOT stateless)
    list(APPEND stateful "${name}")
  endif()
endforeach()
if(stateful)
  list(JOIN stateful "\n  " shown)
  message(FATAL_ERROR "both libraries export names that are not known to hold no state of their library; a "
                      "host's call of such a name reaches one library only:\n  ${shown}")
endif()
message(STATUS "${both} names exported by both libraries, none of them stateful")
