// Runs the SQS emulator on 127.0.0.1 only, on the port given (0: any free one), and writes its
// endpoint to the file given once it listens. Started by scripts/sqs-emulator.
import { createRequire } from "node:module";
import { writeFileSync, renameSync } from "node:fs";
import path from "node:path";

const [, , prefix, portText, endpointFile] = process.argv;
const require = createRequire(path.join(prefix, "package.json"));
const { createSqsServer } = require("local-aws-sqs");

const server = await createSqsServer({
  port: Number(portText),
  hostname: "127.0.0.1",
  region: "us-east-1",
  // Tests create and delete queues of the same name quickly; the service's 60 s wait is not
  // what they check.
  emulateQueueCreationLifecycle: false,
});
const address = server.address();
if (!address || address.address !== "127.0.0.1") {
  console.error("sqs-emulator: not bound to 127.0.0.1:", address);
  process.exit(1);
}
writeFileSync(endpointFile + ".tmp", `http://127.0.0.1:${address.port}/\n`);
renameSync(endpointFile + ".tmp", endpointFile);
console.log(`sqs-emulator: listening on http://127.0.0.1:${address.port}/`);
const stop = () => server.close(() => process.exit(0));
process.on("SIGTERM", stop);
process.on("SIGINT", stop);
