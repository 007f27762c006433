# The SQS adapter against the fake queue service over HTTPS on 127.0.0.1.
if(TARGET velquon_fake_sqs)
  find_package(OpenSSL REQUIRED)
  velquon_add_test(adapters_sqs_tests LABELS adapters
    SOURCES LumbraSQSAdapterTest.cpp
    LIBS velquon_adapters velquon_fake_sqs velquon_test_https velquon_test_net OpenSSL::Crypto)
endif()
