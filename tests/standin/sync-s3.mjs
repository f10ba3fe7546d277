// An S3-compatible server (npm s3rver) over a real folder, on 127.0.0.1, with the bucket "notes".
// Needs Node's legacy OpenSSL provider. Usage: node sync-s3.mjs <folder>; prints the port.
import S3rver from 's3rver';

const [dir] = process.argv.slice(2);
const server = new S3rver({
  address: '127.0.0.1',
  port: 0,
  silent: true,
  directory: dir,
  serviceEndpoint: 'localhost',
  configureBuckets: [{ name: 'notes' }],
});
const { port } = await server.run();
console.log(String(port));
process.stdin.on('close', () => process.exit(0));
process.stdin.resume();
