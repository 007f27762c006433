// N sequential SendMessage calls with the AWS SDK for JavaScript (keep-alive on) against the
// emulator; prints the total milliseconds of the timed loop. Run by sqs_json_bench.
// Usage: node sdk-send-loop.mjs <emulator-folder> <endpoint> <queue-url> <count> <body-bytes>
import { createRequire } from "node:module";
import path from "node:path";
import http from "node:http";

const [, , prefix, endpoint, queueUrl, countText, bytesText] = process.argv;
const require = createRequire(path.join(prefix, "package.json"));
const { SQSClient, SendMessageCommand } = require("@aws-sdk/client-sqs");

const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
const client = new SQSClient({
  region: "us-east-1",
  endpoint,
  credentials: { accessKeyId: "AKIDLOCAL", secretAccessKey: "local-secret" },
  requestHandler: { httpAgent: agent },
});
const body = "m".repeat(Number(bytesText));
const count = Number(countText);
// Warm-up: the first call loads the SDK's lazy parts and opens the connection.
for (let i = 0; i < 10; ++i) {
  await client.send(new SendMessageCommand({ QueueUrl: queueUrl, MessageBody: body }));
}
const start = process.hrtime.bigint();
for (let i = 0; i < count; ++i) {
  await client.send(new SendMessageCommand({ QueueUrl: queueUrl, MessageBody: body }));
}
const ms = Number(process.hrtime.bigint() - start) / 1e6;
console.log(ms.toFixed(3));
agent.destroy();
