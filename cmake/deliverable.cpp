// Anchor object of a deliverable shared library; its contents come from the folder libraries.
namespace {
[[maybe_unused]] const char kDeliverableAnchor = 0;
}
