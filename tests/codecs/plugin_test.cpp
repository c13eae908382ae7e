// The plug-in's entry points and factory, loaded with dlopen as a component store loads it.
#include <elf.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "c2platform/c2_param_types.h"
#include "c2platform/log.h"
#include "codecs/plugin_fixture.h"
#include "vek_c2_store.h"

namespace {

using vektest::makeFactory;
using vektest::makeInterface;

// Tests the plug-in from the outside: its create and destroy entry points, the interfaces and
// components its factory makes, the store's reflector, and the libraries the binary asks for.
// Tests take the entry points or a ready factory from the shared fixture, then judge the returned
// objects or the captured log. linesWithTag narrows that log to lines whose tag matches exactly,
// in logged order. The dependency test reads the ELF file itself and does not ask the loader. Log
// capture is switched through free functions, so the test that uses it turns it on before the
// calls it watches and off afterwards.
std::vector<android::standin::LogLine> linesWithTag(const char* tag) {
  std::vector<android::standin::LogLine> out;
  for (auto& line : android::standin::capturedLog()) {
    if (line.tag == tag) out.push_back(line);
  }
  return out;
}

TEST(Plugin, EntryPointsFactoryAndInterfaceLifetime) {
  const vektest::Plugin& p = vektest::plugin();
  // Checked first because the fixture looks up the two symbols only when dlopen succeeded; the
  // loader's message then explains the failure.
  ASSERT_NE(nullptr, p.handle) << dlerror();
  ASSERT_NE(nullptr, p.create);
  ASSERT_NE(nullptr, p.destroy);

  android::standin::captureLog(true);
  C2ComponentFactory* factory = p.create();
  ASSERT_NE(nullptr, factory);
  auto created = linesWithTag("C2SoftVekEnc");
  ASSERT_EQ(1u, created.size());
  EXPECT_EQ(C2_LOG_VERBOSE, created[0].priority);
  EXPECT_EQ("in CreateCodec2Factory", created[0].text);

  std::shared_ptr<C2ComponentInterface> intf;
  int deleted = 0;
  ASSERT_EQ(C2_OK, factory->createInterface(7, &intf, [&deleted](C2ComponentInterface* i) {
    ++deleted;
    delete i;
  }));
  ASSERT_TRUE(intf);
  EXPECT_EQ("c2.kubro.vekaudio.encoder", intf->getName());
  EXPECT_EQ(7u, intf->getId());
  EXPECT_EQ(C2_OMITTED, intf->createTunnel_sm(8));
  EXPECT_EQ(C2_OMITTED, intf->releaseTunnel_sm(8));

  std::shared_ptr<C2Component> component;
  int componentsDeleted = 0;
  ASSERT_EQ(C2_OK, factory->createComponent(8, &component, [&componentsDeleted](C2Component* c) {
    ++componentsDeleted;
    delete c;
  }));
  ASSERT_TRUE(component);
  ASSERT_TRUE(component->intf());
  EXPECT_EQ("c2.kubro.vekaudio.encoder", component->intf()->getName());
  EXPECT_EQ(8u, component->intf()->getId());
  component.reset();
  EXPECT_EQ(1, componentsDeleted);
  // A null output pointer must be answered with an error, not written through.
  EXPECT_EQ(C2_BAD_VALUE, factory->createComponent(9, nullptr, std::default_delete<C2Component>()));

  // The creation line has the same tag, so the count of two below holds only if switching capture
  // on again drops what was captured before.
  android::standin::captureLog(true);
  p.destroy(factory);
  // Destroying null must be accepted and is logged like a real destroy, which makes the second of
  // the two lines.
  p.destroy(nullptr);
  auto destroyed = linesWithTag("C2SoftVekEnc");
  ASSERT_EQ(2u, destroyed.size());
  for (auto& line : destroyed) {
    EXPECT_EQ(C2_LOG_VERBOSE, line.priority);
    EXPECT_EQ("in DestroyCodec2Factory", line.text);
  }
  android::standin::captureLog(false);

  // The interface outlives its factory and is destroyed through the framework's deleter.
  C2InputChannelCountInfo channels(6);
  std::vector<std::unique_ptr<C2SettingResult>> failures;
  EXPECT_EQ(C2_OK, intf->config_vb({&channels}, C2_MAY_BLOCK, &failures));
  C2InputChannelCountInfo readBack;
  EXPECT_EQ(C2_OK, intf->query_vb({&readBack}, {}, C2_MAY_BLOCK, nullptr));
  EXPECT_EQ(6u, readBack.value);
  intf.reset();
  EXPECT_EQ(1, deleted);
}

// Values set on one interface must not show in another from the same factory: a gets 6 channels
// and mode "ls", while b still answers 2 and "vekaudio".
TEST(Plugin, InterfacesHaveSeparateParameterSetsAndShareTheStoreReflector) {
  auto factory = makeFactory();
  ASSERT_TRUE(factory);
  auto a = makeInterface(*factory, 1);
  auto b = makeInterface(*factory, 2);
  ASSERT_TRUE(a && b);

  C2InputChannelCountInfo channels(6);
  C2VekModeInfo mode(std::string("ls"));
  ASSERT_EQ(C2_OK, a->config_vb({&channels, &mode}, C2_MAY_BLOCK, nullptr));
  C2InputChannelCountInfo channelsB;
  C2VekModeInfo modeB;
  ASSERT_EQ(C2_OK, b->query_vb({&channelsB, &modeB}, {}, C2_MAY_BLOCK, nullptr));
  EXPECT_EQ(2u, channelsB.value);
  EXPECT_EQ("vekaudio", modeB.value);

  std::shared_ptr<C2ParamReflector> reflector = android::GetVekAudioCodec2VendorComponentStore()->getParamReflector();
  ASSERT_TRUE(std::dynamic_pointer_cast<C2ReflectorHelper>(reflector));
  std::unique_ptr<C2StructDescriptor> device = reflector->describe(40001);
  ASSERT_TRUE(device);
  ASSERT_EQ(1u, device->fields.size());
  EXPECT_EQ(C2Param::Type::kString, device->fields[0].type);
  EXPECT_TRUE(device->fields[0].flexible);
  std::unique_ptr<C2StructDescriptor> rate = reflector->describe(0x3000);
  ASSERT_TRUE(rate);
  ASSERT_EQ(1u, rate->fields.size());
  EXPECT_EQ(C2Param::Type::kUint32, rate->fields[0].type);
  EXPECT_FALSE(rate->fields[0].flexible);
  EXPECT_EQ(C2Param::Type::kUint64List, reflector->describe(0x081a)->fields[0].type);
  // An index that no structure is registered under yields a null descriptor, not an empty one.
  EXPECT_FALSE(reflector->describe(0x7777));
}

TEST(Plugin, InterfacesCreatedFromTwoThreadsAnswerTheDefaults) {
  auto factory = makeFactory();
  ASSERT_TRUE(factory);
  // Both threads increment this, so it has to be atomic. An interface that can't be created or
  // answers wrongly is simply not counted, and shows as a total below 100.
  std::atomic<int> good{0};
  auto worker = [&](c2_node_id_t base) {
    for (c2_node_id_t i = 0; i < 50; ++i) {
      auto intf = makeInterface(*factory, base + i);
      if (!intf) continue;
      C2InputSampleRateInfo rate;
      C2VekModeInfo mode;
      C2OutputMediaTypeSetting media;
      if (intf->query_vb({&rate, &mode, &media}, {}, C2_MAY_BLOCK, nullptr) == C2_OK && rate.value == 48000 &&
          mode.value == "vekaudio" && media.value == "audio/mp4a-latm" && intf->getId() == base + i) {
        ++good;
      }
    }
  };
  // The ids run from 100 to 149 and from 200 to 249, so the ranges don't overlap and an id mixed
  // up between threads would be noticed.
  std::thread t1(worker, 100), t2(worker, 200);
  t1.join();
  t2.join();
  EXPECT_EQ(100, good.load());
}

// The NEEDED entries of an ELF shared object, read from its dynamic section.
std::vector<std::string> neededLibraries(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> needed;
  // A file that can't be opened reads as zero bytes and ends here with an empty list.
  if (bytes.size() < sizeof(Elf64_Ehdr)) return needed;
  // Turns a file range into a pointer, or null if it leaves the file. Subtracting after the offset
  // check avoids overflow in offset + size: with 1000 bytes, offset 900 and size 200, 200 exceeds
  // the remaining 100 and the answer is null.
  auto at = [&bytes](uint64_t offset, uint64_t size) -> const char* {
    return offset <= bytes.size() && size <= bytes.size() - offset ? bytes.data() + offset : nullptr;
  };
  const auto* eh = reinterpret_cast<const Elf64_Ehdr*>(bytes.data());
  // The headers are indexed as an array of Elf64_Shdr below, which works only if the file's entry
  // size equals the structure's.
  if (eh->e_ident[EI_CLASS] != ELFCLASS64 || eh->e_shentsize != sizeof(Elf64_Shdr)) return needed;
  const char* shdrs = at(eh->e_shoff, uint64_t(eh->e_shnum) * sizeof(Elf64_Shdr));
  if (!shdrs) return needed;
  const auto* sections = reinterpret_cast<const Elf64_Shdr*>(shdrs);
  for (unsigned i = 0; i < eh->e_shnum; ++i) {
    // For a dynamic section, sh_link is the index of its string table, so it is checked before it
    // is used as an index.
    if (sections[i].sh_type != SHT_DYNAMIC || sections[i].sh_link >= eh->e_shnum) continue;
    const Elf64_Shdr& strtab = sections[sections[i].sh_link];
    const char* dyn = at(sections[i].sh_offset, sections[i].sh_size);
    const char* strings = at(strtab.sh_offset, strtab.sh_size);
    if (!dyn || !strings) return needed;
    const auto* entries = reinterpret_cast<const Elf64_Dyn*>(dyn);
    // Stops at the DT_NULL terminator or after the last whole entry, whichever comes first. An
    // entry takes 16 bytes, so a 500-byte section gives at most 31.
    for (size_t k = 0; k < sections[i].sh_size / sizeof(Elf64_Dyn) && entries[k].d_tag != DT_NULL; ++k) {
      if (entries[k].d_tag == DT_NEEDED && entries[k].d_un.d_val < strtab.sh_size) {
        needed.emplace_back(strings + entries[k].d_un.d_val);
      }
    }
  }
  return needed;
}

TEST(Plugin, LoadsWithRtldNowAndNeedsOnlyTheStandInLibraries) {
  // RTLD_NOW resolves every function symbol during the load, so a missing one fails here and not
  // at its first call. If the fixture already holds the plug-in, this only adds a reference, which
  // dlclose gives back.
  void* handle = dlopen(VEK_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(nullptr, handle) << dlerror();
  dlclose(handle);

  std::vector<std::string> needed = neededLibraries(VEK_PLUGIN_PATH);
  // Matches part of a name, so the two forbidden names are caught with any suffix. An empty list
  // can't pass the test, because the three required names would be missing.
  auto has = [&needed](const std::string& name) {
    for (auto& n : needed) {
      if (n.find(name) != std::string::npos) return true;
    }
    return false;
  };
  EXPECT_TRUE(has("libvek_platform_c2.so"));
  EXPECT_TRUE(has("libvekc2store.so"));
  EXPECT_TRUE(has("libav_vekencoder.so"));
  EXPECT_FALSE(has("libvekaudioencoder"));
  EXPECT_FALSE(has("libvekaudiodecoder"));
}

}  // namespace
