// A library named like the changer driver that has only one of its
// functions, for the binder's missing-name test.
extern "C" __attribute__((visibility("default"))) void* ALD_CleanDevice(void*, void*, void*) {
  return nullptr;
}
