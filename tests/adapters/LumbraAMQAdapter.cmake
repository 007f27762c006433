# The ActiveMQ adapter: exact commands and parsing against the fake STOMP broker, and the
# real thing against the local ActiveMQ (VELQUON_TEST_BROKER_HOST/PORT/USER/PASSWORD).
if(TARGET velquon_messaging AND TARGET velquon_fake_stomp)
  velquon_add_test(adapters_amq_tests LABELS adapters threads
    SOURCES LumbraAMQAdapterTest.cpp
    LIBS velquon_adapters velquon_fake_stomp)
  velquon_add_test(adapters_amq_broker_tests LABELS adapters broker
    SOURCES LumbraAMQAdapterBrokerTest.cpp
    LIBS velquon_adapters velquon_fake_stomp)
endif()
