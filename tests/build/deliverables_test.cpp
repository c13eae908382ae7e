// The three deliverables load on their own: each is a complete shared library that resolves
// without the others.
#include <dlfcn.h>
#include <gtest/gtest.h>

namespace {

struct Deliverable {
  const char* name;
  const char* path;
};

class DeliverableLoad : public ::testing::TestWithParam<Deliverable> {};

TEST_P(DeliverableLoad, LoadsWithAllSymbolsResolved) {
  void* handle = dlopen(GetParam().path, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  EXPECT_EQ(dlclose(handle), 0);
}

INSTANTIATE_TEST_SUITE_P(All, DeliverableLoad,
                         ::testing::Values(Deliverable{"encoder", VEK_ENCODER_LIB},
                                           Deliverable{"decoder", VEK_DECODER_LIB},
                                           Deliverable{"component", VEK_COMPONENT_LIB}),
                         [](const ::testing::TestParamInfo<Deliverable>& info) { return info.param.name; });

}  // namespace
