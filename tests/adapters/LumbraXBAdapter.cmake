# The xmlBlaster adapter over real sockets against the fake server: receive threads.
velquon_add_test(adapters_xb_tests LABELS adapters threads
  SOURCES LumbraXBAdapterTest.cpp
  LIBS velquon_adapters velquon_fake_xmlblaster)
