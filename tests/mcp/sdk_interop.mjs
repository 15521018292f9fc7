// Drives `zentrivo mcp` with the official MCP TypeScript SDK client: handshake,
// tool listing, tool calls with their JSON results, and a review whose model call
// the server hands back to this client through sampling.
//
// Usage: node sdk_interop.mjs <zentrivo binary> <node_modules holding the SDK>
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { pathToFileURL } from "node:url";

const [binary, nodeModules] = process.argv.slice(2).map((p) => resolve(p));
const sdk = (rel) => import(pathToFileURL(join(nodeModules, "@modelcontextprotocol/sdk/dist/esm", rel)).href);
const { Client } = await sdk("client/index.js");
const { StdioClientTransport } = await sdk("client/stdio.js");
const { CreateMessageRequestSchema } = await sdk("types.js");

const repo = mkdtempSync(join(tmpdir(), "zentrivo-sdk-"));
const git = (...args) => execFileSync("git", args, { cwd: repo, stdio: ["ignore", "pipe", "pipe"] });
let passed = 0;
let failed = 0;
async function check(name, body) {
  try {
    await body();
    passed++;
    console.log(`ok ${name}`);
  } catch (e) {
    failed++;
    console.log(`FAILED ${name}: ${e.stack ?? e}`);
  }
}

try {
  git("init", "-q", "-b", "main");
  git("config", "user.email", "t@example.invalid");
  git("config", "user.name", "t");
  git("config", "commit.gpgsign", "false");
  writeFileSync(join(repo, "calc.py"), "def add(a, b):\n    return a + b\n");
  git("add", "-A");
  git("commit", "-q", "-m", "init");
  writeFileSync(join(repo, "calc.py"), "def add(a, b):\n    return a - b\n");

  const sampled = [];
  const client = new Client({ name: "interop-test", version: "1.0.0" }, { capabilities: { sampling: {} } });
  client.setRequestHandler(CreateMessageRequestSchema, async (request) => {
    sampled.push(request.params);
    const review = {
      summary: "Sampled review: add now subtracts.",
      recommendation: "BLOCK",
      findings: [{ file: "calc.py", line: 2, severity: "HIGH", body: "add returns a - b", confidence: 9 }],
    };
    return { model: "interop-model", role: "assistant", content: { type: "text", text: JSON.stringify(review) } };
  });
  const env = { PATH: process.env.PATH, HOME: process.env.HOME ?? repo, SELF_CRITIQUE: "false", NO_COLOR: "1" };
  const transport = new StdioClientTransport({ command: binary, args: ["mcp"], env, cwd: repo, stderr: "pipe" });
  await client.connect(transport);

  await check("initialize", async () => {
    assert.equal(client.getServerVersion().name, "zentrivo");
    assert.deepEqual(client.getServerCapabilities(), { tools: {} });
    assert.match(client.getInstructions(), /READ-ONLY/);
  });
  await check("ping", async () => {
    assert.deepEqual(await client.ping(), {});
  });
  await check("tools/list", async () => {
    const { tools } = await client.listTools();
    assert.deepEqual(tools.map((t) => t.name), [
      "review_local", "review_pr", "review_file", "get_rules", "get_findings", "resolve_findings", "explain_finding",
    ]);
    assert.deepEqual(tools[1].inputSchema.required, ["provider", "repo", "pr"]);
    assert.equal(tools[0].inputSchema.required, undefined);
  });
  await check("get_rules returns the rules record", async () => {
    const result = await client.callTool({ name: "get_rules", arguments: { repoRoot: repo } });
    assert.equal(result.isError, undefined);
    const rules = JSON.parse(result.content[0].text);
    assert.equal(rules.scope.kind, "local");
    assert.equal(rules.settings.selfCritique, false);
  });
  await check("review_local runs on the client's model", async () => {
    const result = await client.callTool({
      name: "review_local",
      arguments: { repoRoot: repo, intent: "add two numbers" },
    });
    assert.equal(result.isError, undefined, JSON.stringify(result));
    const review = JSON.parse(result.content[0].text);
    assert.equal(review.recommendation, "BLOCK");
    assert.match(JSON.stringify(review), /add returns a - b/);
    assert.equal(sampled.length, 1);
    assert.equal(sampled[0].includeContext, "thisServer");
    assert.match(sampled[0].messages[0].content.text, /return a - b/);
    assert.match(sampled[0].messages[0].content.text, /add two numbers/);
  });
  await check("a failing tool is a tool error, and the server serves on", async () => {
    const result = await client.callTool({ name: "review_pr", arguments: { pr: 1 } });
    assert.equal(result.isError, true);
    assert.equal(result.content[0].text, "`provider` is required for a pull-request scope");
    assert.deepEqual(await client.ping(), {});
  });
  await client.close();
} catch (e) {
  failed++;
  console.log(`FAILED setup: ${e.stack ?? e}`);
} finally {
  rmSync(repo, { recursive: true, force: true });
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
