// The encoder component's parameter set, through the component interface the plug-in hands out.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "C2SoftVekEnc.h"
#include "c2platform/c2_param_types.h"
#include "c2platform/foundation.h"
#include "codecs/plugin_fixture.h"

namespace {

using Kind = C2FieldSupportedValues::Kind;

// Every test gets its own factory and interface from SetUp, so a setting stored by one test cannot
// show up as a default in another.
class ComponentParams : public ::testing::Test {
 protected:
  // The checks are fatal: when SetUp fails this way, GoogleTest skips the test body, which
  // dereferences intf without looking again.
  void SetUp() override {
    factory = vektest::makeFactory();
    ASSERT_TRUE(factory);
    intf = vektest::makeInterface(*factory);
    ASSERT_TRUE(intf);
  }

  // Reads one numeric parameter through a stack query, which fills p in place. The odd starting
  // value makes a query that left p untouched visible, even where the expected answer is 0. A
  // wrong status is recorded but does not end the test, so the caller still gets a value to
  // compare.
  uint32_t queryU32(C2Param::Index index) {
    C2ValueParam<uint32_t> p(index, 0xdeadbeef);
    EXPECT_EQ(C2_OK, intf->query_vb({&p}, {}, C2_MAY_BLOCK, nullptr)) << std::hex << index;
    return p.value;
  }
  // Works like queryU32 for text. The starting text "unset" is no key's default, so an expected
  // empty string has to come from the interface.
  std::string queryString(C2Param::Index index) {
    C2ValueParam<std::string> p(index, "unset");
    EXPECT_EQ(C2_OK, intf->query_vb({&p}, {}, C2_MAY_BLOCK, nullptr)) << std::hex << index;
    return p.value;
  }

  // Declared before intf, so on destruction the interface is released before the factory that made
  // it.
  vektest::FactoryPtr factory{nullptr, nullptr};
  std::shared_ptr<C2ComponentInterface> intf;
};

// Kept in ascending index order, which StringKeysStoreAnyTextAndTouchNoOtherKey depends on: it
// treats each index above the current one as not yet written. Postdata is absent because it is
// numeric and has its own index, 0xc2009c4b.
const std::vector<std::pair<C2Param::Index, const char*>> kStringDefaults = {
    {0xc2019c41, ""},      {0xc2019c42, "vekaudio"}, {0xc2019c43, "off"},   {0xc2019c44, "0.0"},
    {0xc2019c45, "0.0"},   {0xc2019c46, "0.0"},      {0xc2019c47, "100.0"}, {0xc2019c48, "100.0"},
    {0xc2019c49, ""},      {0xc2019c4a, "off"},      {0xc2019c4c, ""},      {0xc2019c4f, "off"},
};

// Two behaviours sit side by side here. Sample rate, channel count, depth, postdata and max size
// put the stored value back when asked for an unsupported one, while the bitrate is stored even
// outside its declared range of 160000 to 960000.
TEST_F(ComponentParams, NumericSettersKeepSupportedValuesOrStoreAsDeclared) {
  struct Case {
    const char* what;
    C2Param::Index index;
    // When set, first is stored before value. That tells "keeps the previous" apart from "falls
    // back to the default": channel count 4 followed by 9 must read 4, not the default 2.
    bool setFirst;
    uint32_t first;
    uint32_t value;
    uint32_t expected;
  };
  const Case cases[] = {
      {"sample rate 44100 stays 48000", 0xc2003000, false, 0, 44100, 48000},
      {"channel count 9 keeps the previous", 0xc2003001, true, 4, 9, 4},
      {"channel count 1 keeps the previous", 0xc2003001, true, 4, 1, 4},
      {"channel count 8 is stored", 0xc2003001, false, 0, 8, 8},
      {"bitrate below its range is stored", 0xd2001000, false, 0, 64000, 64000},
      {"bitrate above its range is stored", 0xd2001000, false, 0, 2000000, 2000000},
      {"depth 32 keeps the previous", 0xc2009c40, true, 24, 32, 24},
      {"depth 24 is stored", 0xc2009c40, false, 0, 24, 24},
      {"postdata 2 keeps the previous", 0xc2009c4b, true, 1, 2, 1},
      {"postdata 1 is stored", 0xc2009c4b, false, 0, 1, 1},
      {"max size 100 keeps 16384", 0xc200081e, false, 0, 100, 16384},
      {"max size 32768 is stored", 0xc200081e, false, 0, 32768, 32768},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Several rows share an index, so each one needs an untouched interface. With a shared one,
    // the row that expects 16384 for the max size would depend on the rows before it.
    auto fresh = vektest::makeInterface(*factory);
    ASSERT_TRUE(fresh);
    std::vector<std::unique_ptr<C2SettingResult>> failures;
    if (c.setFirst) {
      C2ValueParam<uint32_t> first(c.index, c.first);
      ASSERT_EQ(C2_OK, fresh->config_vb({&first}, C2_MAY_BLOCK, &failures));
      // If the first value had itself been refused, the row would say nothing about keeping a
      // previous value, so the test stops here.
      ASSERT_EQ(c.first, first.value);
    }
    C2ValueParam<uint32_t> p(c.index, c.value);
    // An unsupported number is not reported as an error: the call answers C2_OK with no failure
    // entry. The caller can tell from the rewritten parameter, which the next checks cover.
    EXPECT_EQ(C2_OK, fresh->config_vb({&p}, C2_MAY_BLOCK, &failures));
    EXPECT_TRUE(failures.empty());
    EXPECT_EQ(c.expected, p.value) << "caller's parameter rewritten";
    // Starts at 0, which no row expects, so a match must have been written by the query.
    C2ValueParam<uint32_t> readBack(c.index, 0);
    ASSERT_EQ(C2_OK, fresh->query_vb({&readBack}, {}, C2_MAY_BLOCK, nullptr));
    EXPECT_EQ(c.expected, readBack.value);
    // Nothing else moved.
    C2InputSampleRateInfo rate;
    C2VekModeInfo mode;
    ASSERT_EQ(C2_OK, fresh->query_vb({&rate, &mode}, {}, C2_MAY_BLOCK, nullptr));
    // This also holds for the sample rate row, because its 44100 was turned back into 48000.
    EXPECT_EQ(48000u, rate.value);
    EXPECT_EQ("vekaudio", mode.value);
  }
}

// One interface serves the whole loop, so the keys fill up in table order and each write can be
// checked against the keys still to come.
TEST_F(ComponentParams, StringKeysStoreAnyTextAndTouchNoOtherKey) {
  std::string longText(5000, 'x');
  // Gives byte values from 1 to 255 and no zero byte: i = 0 gives 1, i = 1 gives 38, i = 7 gives 1
  // + 259 % 255 = 5. The text therefore covers bytes above 127 and cannot be cut short at a
  // terminator.
  for (size_t i = 0; i < longText.size(); ++i) longText[i] = static_cast<char>(1 + (i * 37) % 255);
  for (const auto& [index, defaultValue] : kStringDefaults) {
    SCOPED_TRACE(::testing::Message() << std::hex << index);
    // Runs before this key's first write but after all writes to the earlier keys, so it also
    // shows that those left this one alone.
    EXPECT_EQ(defaultValue, queryString(index));
    // The empty text is a value like the others and must read back as empty, also for keys whose
    // default is not empty. The 5000-byte text comes last and stays stored when the loop moves on.
    for (const std::string& text : {std::string(), std::string("on"), longText}) {
      C2ValueParam<std::string> p(index, text);
      std::vector<std::unique_ptr<C2SettingResult>> failures;
      ASSERT_EQ(C2_OK, intf->config_vb({&p}, C2_MAY_BLOCK, &failures));
      EXPECT_TRUE(failures.empty());
      EXPECT_EQ(text, queryString(index));
    }
    for (const auto& [other, otherDefault] : kStringDefaults) {
      // Earlier keys hold the long text by now, so just the later ones can still be compared with
      // their defaults.
      if (other > index) {
        EXPECT_EQ(otherDefault, queryString(other)) << std::hex << other;
      }
    }
  }
}

TEST_F(ComponentParams, ConstantsDelaysAndUndeclaredIndices) {
  // Compared twice on purpose: this line ties the answer to the platform constant, the next one
  // pins the text itself.
  EXPECT_EQ(android::MEDIA_MIMETYPE_AUDIO_AAC, queryString(0x9001080c));
  EXPECT_EQ("audio/mp4a-latm", queryString(0x9001080c));
  EXPECT_EQ("audio/raw", queryString(0x8001080c));
  EXPECT_EQ("c2.kubro.vekaudio.encoder", queryString(0xa0010802));
  // Kind 2 with domain 2 is the pair that the BaseParams table below labels as an audio encoder.
  EXPECT_EQ(2u, queryU32(0xa0000804));
  EXPECT_EQ(2u, queryU32(0xa0000805));
  EXPECT_EQ(1u, queryU32(0xa0000806));
  EXPECT_EQ(1u, queryU32(0x8200081b));
  EXPECT_EQ(1u, queryU32(0x9200081b));
  // The input delay is declared under two indices with the same name, and both must answer 0.
  EXPECT_EQ(0u, queryU32(0x4002080e));
  EXPECT_EQ(0u, queryU32(0x4000080e));
  // Starts away from the expected 1.0, so the query has to overwrite it.
  C2TimeStretchTuning stretch(0.5f);
  ASSERT_EQ(C2_OK, intf->query_vb({&stretch}, {}, C2_MAY_BLOCK, nullptr));
  EXPECT_EQ(1.0f, stretch.value);

  // Heap queries answer copies of the declared type, and null for undeclared indices.
  std::vector<std::unique_ptr<C2Param>> heap;
  // One undeclared index makes the whole call answer C2_BAD_INDEX, yet the other two are still
  // served. The results stay in request order with a null in the failed place, so heap[i] belongs
  // to the i-th index asked for.
  EXPECT_EQ(C2_BAD_INDEX, intf->query_vb({}, {0x5001081a, 0xa0010803, 0x50010819}, C2_MAY_BLOCK, &heap));
  ASSERT_EQ(3u, heap.size());
  // The cast checks that the copy has the declared C++ type and not just the right index.
  auto* pools = dynamic_cast<C2OutputBlockPoolsTuning*>(heap[0].get());
  ASSERT_NE(nullptr, pools);
  EXPECT_EQ(std::vector<uint64_t>{0}, pools->value);
  EXPECT_EQ(nullptr, heap[1]) << "no aliases for an empty alias list";
  ASSERT_NE(nullptr, heap[2]);
  EXPECT_EQ(0x50010819u, heap[2]->index());

  // These are the output and algo delays, each in its two index forms. The encoder leaves them
  // undeclared; the last BaseParams test shows the calls that declare them.
  for (C2Param::Index undeclared : {0x5000080eu, 0x5002080eu, 0x6000080eu, 0x6002080eu}) {
    SCOPED_TRACE(::testing::Message() << std::hex << undeclared);
    C2ValueParam<uint32_t> missing(undeclared, 5);
    // The declared parameter comes second, behind the undeclared one, and starts at 1. Reading
    // 48000 from it proves that the query carries on after a failure.
    C2InputSampleRateInfo rate(1);
    EXPECT_EQ(C2_BAD_INDEX, intf->query_vb({&missing, &rate}, {}, C2_MAY_BLOCK, nullptr));
    EXPECT_FALSE(missing.isValid());
    EXPECT_TRUE(rate.isValid());
    EXPECT_EQ(48000u, rate.value) << "the declared parameter is still answered";
    // Emptied so that the size check counts this query's entry alone.
    heap.clear();
    EXPECT_EQ(C2_BAD_INDEX, intf->query_vb({}, {undeclared}, C2_MAY_BLOCK, &heap));
    ASSERT_EQ(1u, heap.size());
    EXPECT_EQ(nullptr, heap[0]);
  }
}

// The order is part of what is checked. It follows the declarations and not the index: postdata,
// 0xc2009c4b, stands between the mode and the focus mode.
TEST_F(ComponentParams, SupportedParamsInDeclarationOrder) {
  constexpr uint32_t P = C2ParamDescriptor::IS_PERSISTENT;
  // The constant parameters carry the persistent flag too, so C includes P and the attribute
  // comparison below can be an exact match.
  constexpr uint32_t C = P | C2ParamDescriptor::IS_READ_ONLY | C2ParamDescriptor::IS_CONSTANT;
  struct Expected {
    const char* key;
    C2Param::Index index;
    uint32_t attrib;
  };
  const Expected expected[] = {
      {"component.name", 0xa0010802, C},
      {"component.kind", 0xa0000804, C},
      {"component.domain", 0xa0000805, C},
      {"input.stream-count", 0x40000813, C},
      {"output.stream-count", 0x50000813, C},
      {"input.buffers.type", 0x8200081b, C},
      {"input.media-type", 0x8001080c, C},
      {"output.buffers.type", 0x9200081b, C},
      {"output.media-type", 0x9001080c, C},
      {"input.buffers.allocator-ids", 0x40010819, P},
      {"output.buffers.allocator-ids", 0x50010819, P},
      {"output.buffers.pool-ids", 0x5001081a, P},
      {"output.subscribed-indices", 0x60010814, P},
      {"algo.buffers.allocator-ids", 0x60010819, C},
      {"algo.buffers.max-count", 0x60010810, C},
      {"algo.buffers.pool-ids", 0x6001081a, C},
      {"input.reference.max-age", 0x4200080f, C},
      {"input.reference.max-count", 0x42000810, C},
      {"output.reference.max-age", 0x5200080f, C},
      {"output.reference.max-count", 0x52000810, C},
      {"input.delay", 0x4002080e, C},
      {"input.delay", 0x4000080e, C},
      {"algo.time-stretch", 0x60000807, C},
      {"component.attributes", 0xa0000806, C},
      {"raw.sample-rate", 0xc2003000, P},
      {"raw.channel-count", 0xc2003001, P},
      {"coded.bitrate", 0xd2001000, P},
      {"input.buffers.max-size", 0xc200081e, P},
      {"vekaudio.sample-depth", 0xc2009c40, P},
      {"vekaudio.device", 0xc2019c41, P},
      {"vekaudio.mode", 0xc2019c42, P},
      {"vekaudio.postdata", 0xc2009c4b, P},
      {"vekaudio.focus-mode", 0xc2019c43, P},
      {"vekaudio.focus-gain", 0xc2019c44, P},
      {"vekaudio.focus-azimuth", 0xc2019c45, P},
      {"vekaudio.focus-elevation", 0xc2019c46, P},
      {"vekaudio.focus-sector-width", 0xc2019c47, P},
      {"vekaudio.focus-sector-height", 0xc2019c48, P},
      {"vekaudio.wnr-mode", 0xc2019c49, P},
      {"vekaudio.wnr-notification", 0xc2019c4a, P},
      {"vekaudio.custom-processing-mode", 0xc2019c4c, P},
      {"vekaudio.ssloc-notification", 0xc2019c4f, P},
  };
  std::vector<std::shared_ptr<C2ParamDescriptor>> params;
  ASSERT_EQ(C2_OK, intf->querySupportedParams_nb(&params));
  // The literal pins the count itself, so removing a parameter together with its table row still
  // fails. The next line guards the indexing of expected in the loop.
  ASSERT_EQ(42u, params.size());
  ASSERT_EQ(std::size(expected), params.size());
  for (size_t i = 0; i < params.size(); ++i) {
    SCOPED_TRACE(::testing::Message() << "position " << i << " " << expected[i].key);
    ASSERT_TRUE(params[i]);
    EXPECT_EQ(expected[i].key, params[i]->name());
    EXPECT_EQ(expected[i].index, params[i]->index());
    EXPECT_EQ(expected[i].attrib, params[i]->attrib());
  }
}

TEST_F(ComponentParams, SupportedValuesAsDeclared) {
  using Field = C2FieldSupportedValuesQuery::Field;
  struct Case {
    C2Param::Index index;
    Field field;
    Kind kind;
    std::vector<double> values;  // the set, or {min, max, step} of a range
  };
  // A list parameter is asked about twice, once for its elements and once for its length. For
  // 0x40010819 any element is allowed and the length is 0 to 1. These are declarations and not
  // limits on what is stored: ListSettersStoreListsOfAnyLength stores four elements there.
  const Case cases[] = {
      {0xc2003000, Field::kValue, Kind::kValues, {48000}},
      {0xc2003001, Field::kValue, Kind::kRange, {2, 8, 1}},
      {0xd2001000, Field::kValue, Kind::kRange, {160000, 960000, 1}},
      {0xc200081e, Field::kValue, Kind::kRange, {4096, 32768, 1}},
      {0xc2009c40, Field::kValue, Kind::kValues, {16, 24}},
      {0xc2009c4b, Field::kValue, Kind::kValues, {0, 1}},
      {0xc2019c41, Field::kValue, Kind::kAny, {}},
      {0xc2019c4f, Field::kValue, Kind::kAny, {}},
      {0x40010819, Field::kValue, Kind::kAny, {}},
      {0x40010819, Field::kLength, Kind::kRange, {0, 1, 1}},
      {0x50010819, Field::kLength, Kind::kRange, {0, 1, 1}},
      {0x5001081a, Field::kLength, Kind::kRange, {0, 1, 1}},
      {0x60010814, Field::kLength, Kind::kAny, {}},
  };
  std::vector<C2FieldSupportedValuesQuery> queries;
  for (const Case& c : cases) queries.push_back(C2FieldSupportedValuesQuery::Current(c.index, c.field));
  // An undeclared index goes last, so the rows keep the same positions in queries as in cases.
  queries.push_back(C2FieldSupportedValuesQuery::Current(0x5000080e));
  // The call as a whole reports the failure, while each query carries its own status. The loop
  // below expects C2_OK for each declared row.
  ASSERT_EQ(C2_BAD_INDEX, intf->querySupportedValues_vb(queries, C2_MAY_BLOCK));
  ASSERT_EQ(std::size(cases) + 1, queries.size());
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const C2FieldSupportedValues& v = queries[i].values;
    SCOPED_TRACE(::testing::Message() << std::hex << c.index << (c.field == Field::kLength ? " length" : ""));
    EXPECT_EQ(C2_OK, queries[i].status);
    // Fatal, because the accessors used below depend on the kind. A kAny row ends here, as it has
    // neither a set nor a range to compare.
    ASSERT_EQ(c.kind, v.kind());
    if (c.kind == Kind::kValues) {
      EXPECT_EQ(c.values, v.values());
    } else if (c.kind == Kind::kRange) {
      EXPECT_EQ(c.values, (std::vector<double>{v.min(), v.max(), v.step()}));
    }
  }
  EXPECT_EQ(C2_BAD_INDEX, queries.back().status);
}

// Each row places one bad parameter between two good ones. The call must report the bad one, leave
// its target unchanged and still store both neighbours, so there is neither an early stop nor a
// rollback.
TEST_F(ComponentParams, RefusalsLeaveValuesAndApplyTheRestOfTheCall) {
  struct Case {
    const char* what;
    std::shared_ptr<C2Param> param;
    c2_status_t status;
    C2SettingResult::Failure failure;
  };
  // Writing a constant and writing the wrong type both answer C2_BAD_VALUE; the failure code in
  // the result entry tells them apart. An undeclared index has a status of its own.
  const Case cases[] = {
      {"component name is constant", std::make_shared<C2ComponentNameSetting>("other"), C2_BAD_VALUE,
       C2SettingResult::READ_ONLY},
      {"output media type is constant", std::make_shared<C2OutputMediaTypeSetting>("audio/vekaudio"), C2_BAD_VALUE,
       C2SettingResult::READ_ONLY},
      {"a string under the sample rate's index", std::make_shared<C2ValueParam<std::string>>(0xc2003000, "44100"),
       C2_BAD_VALUE, C2SettingResult::BAD_TYPE},
      {"a list under the channel count's index", std::make_shared<C2ValueParam<std::vector<uint32_t>>>(0xc2003001),
       C2_BAD_VALUE, C2SettingResult::BAD_TYPE},
      {"an undeclared index", std::make_shared<C2ValueParam<uint32_t>>(0x6000080e, 3), C2_BAD_INDEX,
       C2SettingResult::BAD_INDEX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    C2VekModeInfo mode(std::string("ls"));
    C2InputChannelCountInfo channels(6);
    std::vector<std::unique_ptr<C2SettingResult>> failures;
    // The mode precedes the bad parameter and the channel count follows it, so the two read-backs
    // below cover both sides of the failure.
    EXPECT_EQ(c.status, intf->config_vb({&mode, c.param.get(), &channels}, C2_MAY_BLOCK, &failures));
    ASSERT_EQ(1u, failures.size());
    EXPECT_EQ(c.failure, failures[0]->failure);
    EXPECT_EQ(c.param->index(), failures[0]->index);
    EXPECT_EQ("ls", queryString(0xc2019c42));
    EXPECT_EQ(6u, queryU32(0xc2003001));
    // Reset the two good ones for the next row.
    C2VekModeInfo modeBack(std::string("vekaudio"));
    // Going back to the defaults means that the next row's "ls" and 6 must come from its own call.
    C2InputChannelCountInfo channelsBack(2);
    ASSERT_EQ(C2_OK, intf->config_vb({&modeBack, &channelsBack}, C2_MAY_BLOCK, nullptr));
  }
  // Checked after all rows: neither the two constants nor the sample rate, which was offered the
  // string "44100", has moved.
  EXPECT_EQ("c2.kubro.vekaudio.encoder", queryString(0xa0010802));
  EXPECT_EQ("audio/mp4a-latm", queryString(0x9001080c));
  EXPECT_EQ(48000u, queryU32(0xc2003000));
}

TEST_F(ComponentParams, ListSettersStoreListsOfAnyLength) {
  // The middle id needs more than 32 bits, so a list narrowed to uint32_t would not read back
  // equal.
  C2OutputBlockPoolsTuning pools(std::vector<uint64_t>{7, 0x123456789abcull, 9});
  C2InputAllocatorsTuning allocators(std::vector<uint32_t>{5, 6, 7, 8});
  // A thousand equal entries: neither the length nor the duplicates may be trimmed.
  C2SubscribedParamIndicesTuning subscribed(std::vector<uint32_t>(1000, 0xc2003000));
  ASSERT_EQ(C2_OK, intf->config_vb({&pools, &allocators, &subscribed}, C2_MAY_BLOCK, nullptr));
  C2OutputBlockPoolsTuning poolsBack;
  C2InputAllocatorsTuning allocatorsBack;
  C2SubscribedParamIndicesTuning subscribedBack;
  C2OutputAllocatorsTuning outputAllocators;
  ASSERT_EQ(C2_OK,
            intf->query_vb({&poolsBack, &allocatorsBack, &subscribedBack, &outputAllocators}, {}, C2_MAY_BLOCK, nullptr));
  EXPECT_EQ(pools.value, poolsBack.value);
  EXPECT_EQ(allocators.value, allocatorsBack.value);
  EXPECT_EQ(1000u, subscribedBack.value.size());
  // The output allocators were not configured and keep their default, so the setter for the input
  // list did not spill over to them.
  EXPECT_EQ(std::vector<uint32_t>{0}, outputAllocators.value);
}

// Uses the parameter set directly, with no component or plug-in around it, and checks the record
// twice: with the defaults, then after six changes.
TEST(ComponentParamsRecord, ReadValuesCopiesTheCurrentSettings) {
  auto reflector = std::make_shared<C2ReflectorHelper>();
  android::C2SoftVekEnc::IntfImpl impl(reflector);
  android::C2SoftVekEnc::IntfImpl::Values v;
  impl.readValues(&v);
  EXPECT_EQ(48000u, v.sampleRate_Hz);
  EXPECT_EQ(2u, v.channelCount);
  EXPECT_EQ(160000u, v.bitrate_bps);
  EXPECT_EQ(16384u, v.inputMaxBufferSize_bytes);
  EXPECT_EQ(16u, v.sampleDepth_bits);
  EXPECT_EQ("vekaudio", v.mode);
  EXPECT_EQ("off", v.focusMode);
  EXPECT_EQ("100.0", v.focusSectorHeight);
  EXPECT_EQ("off", v.sslocNotification);
  EXPECT_EQ(0u, v.postData);

  C2InputChannelCountInfo channels(8);
  C2VekDeviceInfo device(std::string("phone4mic"));
  C2VekFocusGainInfo gain(std::string("3.5"));
  C2VekWnrNotificationInfo wnr(std::string("on"));
  C2VekPostDataInfo post(1);
  C2VekSampleDepthInfo depth(24);
  ASSERT_EQ(C2_OK, impl.config({&channels, &device, &gain, &wnr, &post, &depth}, C2_MAY_BLOCK, nullptr));
  // Fills the same record again, so the new values must replace those left by the first call.
  impl.readValues(&v);
  EXPECT_EQ(8u, v.channelCount);
  EXPECT_EQ("phone4mic", v.device);
  EXPECT_EQ("3.5", v.focusGain);
  EXPECT_EQ("on", v.wnrNotification);
  EXPECT_EQ(1u, v.postData);
  EXPECT_EQ(24u, v.sampleDepth_bits);
  // Not among the six configured parameters, so it still has its default.
  EXPECT_EQ("", v.customProcessingMode);
  // The helper's reflector now knows the vendor structures.
  ASSERT_TRUE(reflector->describe(40015));
  // 40015 is 0x9c4f, the low 16 bits of the index 0xc2019c4f used for the last string key above.
  EXPECT_EQ(C2Param::Type::kString, reflector->describe(40015)->fields[0].type);
}

}  // namespace

namespace {

// The base set for other kinds and domains: which side is raw, and what each side gets.
TEST(BaseParams, RawAndCodedSidesByKindAndDomain) {
  using Base = android::SimpleC2Interface<void>::BaseParams;
  struct Case {
    const char* what;
    uint32_t kind;
    uint32_t domain;
    const char* mediaType;
    uint32_t inType, outType;
    const char* inMedia;
    const char* outMedia;
    uint32_t inAllocator, outAllocator;
    uint64_t outPool;
  };
  // Kind 2 has its raw side at the input, the other kinds shown at the output. The raw side is
  // "audio/raw" for domain 2, "video/raw" for domains 1 and 3, and empty for domain 0. Raw video
  // brings buffer type 3, allocator 1 and pool 1 where a pool applies; the other sides get 1, 0
  // and 0. A video decoder thus has 1 in, 3 out, allocators 0 and 1, and pool 1.
  const Case cases[] = {
      {"audio encoder", 2, 2, "audio/x", 1, 1, "audio/raw", "audio/x", 0, 0, 0},
      {"audio decoder", 1, 2, "audio/x", 1, 1, "audio/x", "audio/raw", 0, 0, 0},
      {"video encoder", 2, 1, "video/x", 3, 1, "video/raw", "video/x", 1, 0, 0},
      {"video decoder", 1, 1, "video/x", 1, 3, "video/x", "video/raw", 0, 1, 1},
      {"image decoder", 1, 3, "image/x", 1, 3, "image/x", "video/raw", 0, 1, 1},
      {"other kind, video", 0, 1, "video/x", 1, 3, "video/x", "video/raw", 0, 1, 1},
      {"other domain", 1, 0, "data/x", 1, 1, "data/x", "", 0, 0, 0},
      // A coded type equal to the raw type takes the raw side's buffers, allocator and pool.
      {"video raw to raw", 2, 1, "video/raw", 3, 3, "video/raw", "video/raw", 1, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Base base(std::make_shared<C2ReflectorHelper>(), "c2.test", c.kind, c.domain, c.mediaType);
    // Held to the end of the row, because the members are read directly here and not through a
    // query.
    auto guard = base.lock();
    EXPECT_EQ(c.kind, base.mKind->value);
    EXPECT_EQ(c.domain, base.mDomain->value);
    EXPECT_EQ(c.inType, base.mInputBufferType->value);
    EXPECT_EQ(c.outType, base.mOutputBufferType->value);
    EXPECT_EQ(c.inMedia, base.mInputMediaType->value);
    EXPECT_EQ(c.outMedia, base.mOutputMediaType->value);
    EXPECT_EQ(std::vector<uint32_t>{c.inAllocator}, base.mInputAllocators->value);
    EXPECT_EQ(std::vector<uint32_t>{c.outAllocator}, base.mOutputAllocators->value);
    EXPECT_EQ(std::vector<uint64_t>{c.outPool}, base.mOutputPoolIds->value);
    // No alias list was passed, so the member stays null and no parameter is declared for it.
    EXPECT_FALSE(base.mAliases);
  }
}

// Covers the branches the encoder does not take: a list of aliases, and latency calls that declare
// a delay as constant zero instead of leaving it undeclared.
TEST(BaseParams, AliasesAndTheLatencyOperationsTheEncoderLeavesOut) {
  using Base = android::SimpleC2Interface<void>::BaseParams;
  Base base(std::make_shared<C2ReflectorHelper>(), "c2.test", 2, 2, "audio/x", {"c2.a", "c2.b"});
  base.noOutputLatency();
  base.noPipelineLatency();
  std::vector<std::shared_ptr<C2ParamDescriptor>> params;
  ASSERT_EQ(C2_OK, base.querySupportedParams(&params));
  // Thirteen base parameters, one for the aliases, and two for each of the two latency calls: 13 +
  // 1 + 2 x 2 = 18. The delays therefore start at position 14.
  ASSERT_EQ(18u, params.size());
  EXPECT_EQ("component.aliases", params[1]->name());
  EXPECT_TRUE(params[1]->isConstant());
  const std::pair<const char*, C2Param::Index> delays[] = {
      {"output.delay", 0x5002080e}, {"output.delay", 0x5000080e}, {"algo.delay", 0x6002080e}, {"algo.delay", 0x6000080e}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(delays[i].first, params[14 + i]->name());
    EXPECT_EQ(delays[i].second, params[14 + i]->index());
    EXPECT_TRUE(params[14 + i]->isReadOnly());
  }
  C2ComponentAliasesSetting aliases;
  // Starts at 9, so the 0 expected below has to come from the declared delay.
  C2PipelineDelayTuning pipeline(9);
  ASSERT_EQ(C2_OK, base.query({&aliases, &pipeline}, {}, C2_MAY_BLOCK, nullptr));
  EXPECT_EQ("c2.a,c2.b", aliases.value);
  EXPECT_EQ(0u, pipeline.value);
}

}  // namespace
