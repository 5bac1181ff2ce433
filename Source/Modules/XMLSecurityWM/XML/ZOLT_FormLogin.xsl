<?xml version="1.0" encoding="UTF-8"?>
<!-- The login form of an application that brings none of its own: the user name and the
     password. It posts to ZOLT_Login with the page to return to and shows the error of the last
     attempt. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="html" encoding="UTF-8"/>
  <xsl:template match="/">
    <xsl:variable name="form" select="document/Login"/>
    <html>
      <head>
        <meta charset="utf-8"/>
        <title>Log in</title>
        <style>
          body { font-family: sans-serif; margin: 2em auto; max-width: 30em; color: #222; }
          label { display: block; margin-top: 0.6em; }
          .error { color: #a00; }
        </style>
      </head>
      <body>
        <h2>Log in</h2>
        <xsl:if test="string(document/ZOLT_Params/ZOLT_Exception) != ''">
          <p class="error" id="ZOLT_Exception"><xsl:value-of select="document/ZOLT_Params/ZOLT_Exception"/></p>
        </xsl:if>
        <form id="Login" method="post" action="ZOLT_Login">
          <input type="hidden" name="ZOLT_BaseHREF" value="{$form/ZOLT_BaseHREF}"/>
          <label>User name <input type="text" name="UserName" value="{$form/UserName}" autocomplete="username"/></label>
          <label>Password <input type="password" name="Password" autocomplete="current-password"/></label>
          <p><button type="submit">Log in</button></p>
        </form>
      </body>
    </html>
  </xsl:template>
</xsl:stylesheet>
