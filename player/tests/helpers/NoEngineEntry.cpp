// A library that loads but lacks the engine's entry point, for the binding's failure path.
extern "C" __attribute__((visibility("default"))) int NotTheEngineEntry() { return 0; }
