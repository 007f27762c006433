#pragma once

// TSqsFakeWindowTest: the window suites whose 2008 SQS clients talk to the fake queue service.

#include <cstdlib>
#include <string>

#include <QString>
#include <QTreeWidget>

#include "WindowTestSupport.h"
#include "fakes/sqs/FakeSqsServer.h"

namespace velquon::app::testing {

// Starts the fake service and points the SOAP clients at it; the window must be built after
// SetUp, because the clients read the settings when they are made.
class TSqsFakeWindowTest : public TWindowTest {
 protected:
  void SetUp() override {
    TWindowTest::SetUp();
    m_fake.Start();
    setenv("VELQUON_SQS_ENDPOINT", m_fake.Endpoint().c_str(), 1);
    setenv("VELQUON_SQS_CA_FILE", m_fake.CaFile().c_str(), 1);
  }

  void TearDown() override {
    TWindowTest::TearDown();
    m_fake.Stop();
    unsetenv("VELQUON_SQS_ENDPOINT");
    unsetenv("VELQUON_SQS_CA_FILE");
  }

  QString Url(const std::string& name) { return QString::fromStdString(m_fake.QueueUrl(name)); }
  // The tree node of the fake's queue `name`; nullptr when the tree does not show it.
  QTreeWidgetItem* QueueNode(const std::string& name) {
    return Descend(ConnNode(), {"Queues", Url(name)});
  }

  test::FakeSqsServer m_fake;
};

}  // namespace velquon::app::testing
