package velquon.sandbox;

import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Set;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.TimeoutException;
import javax.jms.Connection;
import javax.jms.Destination;
import javax.jms.JMSException;
import javax.jms.Message;
import javax.jms.MessageConsumer;
import javax.jms.MessageListener;
import javax.jms.MessageProducer;
import javax.jms.Session;
import javax.jms.TextMessage;
import org.apache.activemq.ActiveMQConnectionFactory;
import org.apache.activemq.console.CommandContext;
import org.apache.activemq.console.command.QueryCommand;
import org.apache.activemq.console.command.ShellCommand;
import org.apache.activemq.console.formatter.CommandShellOutputFormatter;
import org.slf4j.Logger;
import org.slf4j.LoggerFactory;

/**
 * Broker-side command agent: takes text messages on the agent topic whose body is a console command
 * line, runs the line through the broker's own console shell and sends the output as a text message
 * to the request's reply-to destination, with the request's correlation id.
 *
 * <p>Threading: start/stop are synchronized; requests are handled one at a time on the session's
 * delivery thread, which is also the only thread that uses the session and the producer.
 */
public final class CommandAgent implements MessageListener {
  private static final Logger LOG = LoggerFactory.getLogger(CommandAgent.class);

  // Console tasks that act on this machine rather than on the running broker: "start" would boot
  // a second broker inside this one, "create" and "export" write files wherever the line says,
  // "producer", "consumer" and "browse" open OpenWire clients to a port the sandbox does not
  // open and then wait for it. A message from the network gets none of them.
  private static final Set<String> REFUSED_TASKS =
      Set.of("start", "create", "export", "producer", "consumer", "browse");

  // A task that still runs after this is abandoned (its thread is a daemon and left to end on
  // its own), so that one stuck command cannot block every later one.
  static final long COMMAND_LIMIT_MS = 10_000;

  private String brokerUrl = "vm://localhost?create=false";
  private String username;
  private String password;
  private String topic = "ActiveMQ.Agent";
  private Path readyFile;

  private Connection connection;
  private Session session;
  private MessageProducer producer;

  public void setBrokerUrl(String brokerUrl) {
    this.brokerUrl = brokerUrl;
  }

  public void setUsername(String username) {
    this.username = username;
  }

  public void setPassword(String password) {
    this.password = password;
  }

  public void setTopic(String topic) {
    this.topic = topic;
  }

  /** Written once the agent listens, removed when it stops: the start script waits for it. */
  public void setReadyFile(String readyFile) {
    this.readyFile = readyFile == null || readyFile.isEmpty() ? null : Paths.get(readyFile);
  }

  public synchronized void start() throws JMSException, IOException {
    if (connection != null) {
      return;
    }
    // The console's JMX commands must read this JVM's MBean server rather than look for a remote
    // connector (there is none). The flag is static, shared by every console command.
    new QueryCommand().setJmxUseLocal(true);

    Connection c = new ActiveMQConnectionFactory(username, password, brokerUrl).createConnection();
    try {
      c.setExceptionListener(e -> LOG.warn("Command agent connection failed: {}", e.toString()));
      Session s = c.createSession(false, Session.AUTO_ACKNOWLEDGE);
      MessageProducer p = s.createProducer(null);
      p.setDeliveryMode(javax.jms.DeliveryMode.NON_PERSISTENT);
      MessageConsumer consumer = s.createConsumer(s.createTopic(topic));
      session = s;
      producer = p;
      consumer.setMessageListener(this);
      c.start();
    } catch (JMSException | RuntimeException e) {
      closeQuietly(c);
      session = null;
      producer = null;
      throw e;
    }
    connection = c;
    LOG.info("Command agent listening on topic {}", topic);
    if (readyFile != null) {
      Files.write(readyFile, new byte[0]);
    }
  }

  public synchronized void stop() {
    if (connection == null) {
      return;
    }
    if (readyFile != null) {
      try {
        Files.deleteIfExists(readyFile);
      } catch (IOException e) {
        LOG.debug("Removing {} failed: {}", readyFile, e.toString());
      }
    }
    closeQuietly(connection);
    connection = null;
    session = null;
    producer = null;
  }

  @Override
  public void onMessage(Message request) {
    try {
      // A STOMP SEND with content-length arrives as a bytes message: not a command line.
      if (!(request instanceof TextMessage)) {
        LOG.debug("Command agent ignores a non-text message {}", request.getJMSMessageID());
        return;
      }
      Destination replyTo = request.getJMSReplyTo();
      if (replyTo == null) {
        LOG.debug("Command agent ignores message {} without reply-to", request.getJMSMessageID());
        return;
      }
      String commandLine = ((TextMessage) request).getText();
      TextMessage reply =
          session.createTextMessage(executeBounded(commandLine == null ? "" : commandLine));
      reply.setJMSCorrelationID(request.getJMSCorrelationID());
      producer.send(replyTo, reply);
    } catch (JMSException | RuntimeException e) {
      LOG.warn("Command agent could not answer a request: {}", e.toString());
    }
  }

  /** Runs the line on a thread of its own and gives up waiting after COMMAND_LIMIT_MS. */
  static String executeBounded(String commandLine) {
    ExecutorService runner =
        Executors.newSingleThreadExecutor(
            r -> {
              Thread t = new Thread(r, "velquon-command-agent-task");
              t.setDaemon(true);
              return t;
            });
    try {
      Future<String> result = runner.submit(() -> execute(commandLine));
      try {
        return result.get(COMMAND_LIMIT_MS, TimeUnit.MILLISECONDS);
      } catch (TimeoutException e) {
        result.cancel(true);
        return "The command did not finish within " + (COMMAND_LIMIT_MS / 1000)
            + " s and was abandoned.\n";
      } catch (InterruptedException e) {
        Thread.currentThread().interrupt();
        return "The command agent was interrupted.\n";
      } catch (java.util.concurrent.ExecutionException e) {
        return "The command failed: " + e.getCause() + "\n";
      }
    } finally {
      runner.shutdownNow();
    }
  }

  /** Runs one console command line in-process and returns everything the console printed. */
  static String execute(String commandLine) {
    String trimmed = commandLine.trim();
    List<String> tokens =
        trimmed.isEmpty() ? new ArrayList<>() : new ArrayList<>(Arrays.asList(trimmed.split("\\s+")));

    // The shell takes its own options first; the first other token names the task.
    String task = tokens.stream().filter(t -> !t.startsWith("-")).findFirst().orElse("");
    if (REFUSED_TASKS.contains(task)) {
      return "The command agent does not run the task " + task + ".\n";
    }

    ByteArrayOutputStream buffer = new ByteArrayOutputStream();
    PrintStream out = new PrintStream(buffer, true, StandardCharsets.UTF_8);
    CommandContext context = new CommandContext();
    context.setFormatter(new CommandShellOutputFormatter(out));
    ShellCommand shell = new ShellCommand();
    shell.setCommandContext(context);

    // The shell finds its commands through ServiceLoader on the context class loader; the
    // delivery thread's may not see the console jar, ours does.
    Thread thread = Thread.currentThread();
    ClassLoader previous = thread.getContextClassLoader();
    thread.setContextClassLoader(CommandAgent.class.getClassLoader());
    try {
      shell.execute(tokens);
    } catch (Exception e) {
      context.printException(e);
    } finally {
      thread.setContextClassLoader(previous);
    }
    out.flush();
    // The console opens some answers (the version among them) with an empty line meant for a
    // terminal; a reply starts with its text.
    return buffer.toString(StandardCharsets.UTF_8).replaceFirst("^[\\r\\n]+", "");
  }

  private static void closeQuietly(Connection c) {
    try {
      c.close();
    } catch (JMSException | RuntimeException e) {
      LOG.debug("Closing the command agent connection failed: {}", e.toString());
    }
  }
}
